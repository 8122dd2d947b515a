/*
 * Checks the way from base64 text to sendable font commands, using small containers built on the
 * spot instead of the real font. The decoder reports bad text as a Value error; the loader wraps
 * that, and its own complaints about the container, in a Font error with a fixed prefix. Intact
 * containers must come back as four named sections with the destination in front of each command,
 * and damaged ones must fail with the matching reason.
 */
#include <gtest/gtest.h>

#include "cdu/font_payload.h"
#include "cdu_fixtures.h"
#include "core/error.h"

namespace larkspan::testing {
namespace {

// Returns the message of the error that loading raises. If the payload loads, the test is marked
// as failed and the empty result then fails the caller's prefix check as well.
std::string font_error_of(const std::string& payload) {
  try {
    load_font_commands(payload, PFP_DEST_DEFAULT);
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::Font);
    return error.message();
  }
  ADD_FAILURE() << "the payload loaded";
  return {};
}

// What follows this prefix is the kind and text of the inner error, as in "ValueError: truncated
// font command".
const std::string FONT_ERROR_PREFIX = "Embedded Larkspan MCDU font could not be loaded: ";

TEST(Base64DecodeStrict, DecodesWithAndWithoutPaddingIgnoringWhiteSpace) {
  EXPECT_EQ(base64_decode_strict("TWFu"), hex("4D 61 6E"));
  // Three characters carry 18 bits, enough for two bytes, and two carry 12, enough for one. The
  // padding adds no data, so it may be left out.
  EXPECT_EQ(base64_decode_strict("TWE="), hex("4D 61"));
  EXPECT_EQ(base64_decode_strict("TWE"), hex("4D 61"));
  EXPECT_EQ(base64_decode_strict("TQ=="), hex("4D"));
  EXPECT_EQ(base64_decode_strict("TQ"), hex("4D"));
  EXPECT_EQ(base64_decode_strict(" T W\r\nF\tu \n"), hex("4D 61 6E"));
  // The two last letters of the alphabet, 62 and 63 in turn, give the bits 11111011 11111111
  // 10111111.
  EXPECT_EQ(base64_decode_strict("+/+/"), hex("FB FF BF"));
  EXPECT_TRUE(base64_decode_strict("").empty());
}

// The URL-safe letters - and _ are refused, as is data after padding. Padding must be complete or
// absent: "TQ" and "TQ==" decode but "TQ=" does not. "TWFuT" leaves one character over, whose 6
// bits can't fill a byte.
TEST(Base64DecodeStrict, RejectsForeignCharactersAndImpossibleLengths) {
  for (const char* bad : {"TW-u", "TW_u", "TWFu!", "TW=u", "TWFuT", "T===", "TWE==", "TQ="}) {
    SCOPED_TRACE(bad);
    try {
      base64_decode_strict(bad);
      ADD_FAILURE() << "decoded";
    } catch (const Error& error) {
      EXPECT_EQ(error.kind(), ErrorKind::Value);
    }
  }
}

TEST(FontContainer, LoadsSectionsWithTheDestinationIdInFront) {
  const Bytes head = hex("00 00 06 01 AA");
  const Bytes data1 = hex("00 00 07 01 01 02");
  const Bytes data2 = hex("00 00 07 01");
  // The sections go in the order large head, large data, small head, small data. data2 has nothing
  // after its four leading bytes, so a command without further content is covered too.
  const std::string payload = base64_encode(font_container({{{head}, {data1, data2}, {head}, {data2}}}));

  const FontSections sections = load_font_commands(payload, PFP_DEST_DEFAULT);
  ASSERT_EQ(sections.size(), 4U);
  EXPECT_EQ(sections.at("large_head"), std::vector<Bytes>{hex("33 BB 00 00 06 01 AA")});
  // The extra parentheses keep the macro from splitting the list at its comma.
  EXPECT_EQ(sections.at("large_data"), (std::vector<Bytes>{hex("33 BB 00 00 07 01 01 02"), hex("33 BB 00 00 07 01")}));
  EXPECT_EQ(sections.at("small_head"), std::vector<Bytes>{hex("33 BB 00 00 06 01 AA")});
  EXPECT_EQ(sections.at("small_data"), std::vector<Bytes>{hex("33 BB 00 00 07 01")});

  // Another DID addresses every command to it instead.
  const FontSections other = load_font_commands(payload, DestId{0x12, 0x34});
  for (const auto& [name, commands] : other) {
    for (const auto& command : commands) {
      // ASSERT rather than EXPECT, because the next lines index the first two bytes.
      ASSERT_GE(command.size(), 2U) << name;
      EXPECT_EQ(command[0], 0x12) << name;
      EXPECT_EQ(command[1], 0x34) << name;
    }
  }
}

TEST(FontContainer, EmptySectionYieldsNoCommandsAndSendsNothing) {
  const std::string payload = base64_encode(font_container({{{}, {hex("00 00 07 01")}, {}, {}}}));
  const FontSections sections = load_font_commands(payload, PFP_DEST_DEFAULT);
  // An empty section still has its key; at() would throw if the loader left it out.
  EXPECT_TRUE(sections.at("large_head").empty());
  EXPECT_TRUE(sections.at("small_head").empty());
  EXPECT_TRUE(sections.at("small_data").empty());
  EXPECT_EQ(sections.at("large_data").size(), 1U);

  SenderRig rig;
  // The rig has not been started, so a report or a raised counter could come only from this call.
  rig.sender.send_display_commands(sections.at("large_head"));
  EXPECT_EQ(rig.unit->written_count(), 0U);
  EXPECT_EQ(rig.sender.counter(), 0);
}

TEST(FontContainer, DamagedContainersFailWithTheirReason) {
  const Bytes good = font_container({{{hex("00 00 06 01")}, {hex("00 00 07 01 05")}, {}, {}}});
  // An empty inner means that only the prefix is checked, not the reason.
  struct Case {
    const char* name;
    std::string payload;
    std::string inner;
  };
  std::vector<Case> cases;
  // Each of the five magic bytes is spoiled in turn; flipping one bit guarantees that the byte
  // changes.
  for (std::size_t i = 0; i < 5; ++i) {
    Bytes bad = good;
    bad[i] ^= 0x20;
    cases.push_back({"magic byte", base64_encode(bad), "ValueError: invalid font payload header"});
  }
  cases.push_back(
      {"too short for the magic", base64_encode(hex("50 46 50")), "ValueError: invalid font payload header"});
  cases.push_back({"empty", "", "ValueError: invalid font payload header"});
  Bytes trailing = good;
  trailing.push_back(0x00);
  cases.push_back({"trailing byte", base64_encode(trailing), "ValueError: unexpected trailing font data"});
  // The last section's count announces one command whose bytes are cut short.
  Bytes truncated = font_container({{{hex("00 00 06 01")}, {}, {}, {hex("00 00 07 01 05")}}});
  truncated.pop_back();
  cases.push_back({"last command cut", base64_encode(truncated), "ValueError: truncated font command"});
  // Only one byte of a command's length is left.
  Bytes half_length = font_container({{{}, {}, {}, {}}});
  // With four empty sections the last byte is the count of the last one. It now promises a
  // command, but only half of its two-byte length follows.
  half_length.back() = 1;
  half_length.push_back(0x04);
  cases.push_back({"half a length", base64_encode(half_length), "ValueError: truncated font command"});
  Bytes missing_section = font_container({{{}, {}, {}, {}}});
  // Drops the last section's count, so the data ends where that section should begin.
  missing_section.pop_back();
  cases.push_back({"missing section", base64_encode(missing_section), ""});
  // The length of 12 is valid here, so the asterisk alone is at fault.
  cases.push_back({"invalid base64", "UEZQRjEAAAA*", "ValueError: invalid base64 character"});
  // 13 characters leave one over after three groups of four.
  cases.push_back({"base64 length", "UEZQRjEAAAAAA", "ValueError: invalid base64 length"});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = font_error_of(c.payload);
    // rfind limited to position 0 tests whether the message starts with the prefix. It must be an
    // ASSERT, since substr below throws on a message shorter than the prefix.
    ASSERT_EQ(message.rfind(FONT_ERROR_PREFIX, 0), 0U) << message;
    if (!c.inner.empty()) {
      EXPECT_EQ(message.substr(FONT_ERROR_PREFIX.size()), c.inner);
    }
  }
}

TEST(FontContainer, WhiteSpaceInTheTextIsIgnored) {
  const Bytes container = font_container({{{hex("00 00 06 01")}, {}, {}, {}}});
  std::string spaced;
  // The blanks also land inside groups of four and around any padding.
  for (char c : base64_encode(container)) {
    spaced.push_back(c);
    spaced += " \t";
  }
  EXPECT_EQ(load_font_commands(spaced, PFP_DEST_DEFAULT).at("large_head").front(), hex("33 BB 00 00 06 01"));
}

}  // namespace
}  // namespace larkspan::testing
