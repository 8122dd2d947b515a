/*
 * Checks the text helpers with small tables of inputs: UTF-8 conversion, strict number and yes/no
 * parsing, hex formatting, device labels and error descriptions. The parsers answer bad input with
 * an empty optional, whereas the UTF-8 helpers put a substitute in its place or drop it.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "core/device_identity.h"
#include "core/error.h"
#include "core/text.h"
#include "core/utf8.h"

namespace larkspan::testing {
namespace {

TEST(Utf8Test, InvalidSequencesBecomeReplacementCharacters) {
  struct Case {
    std::string bytes;
    std::u32string expected;
  };
  // A cut but so far valid sequence gives one U+FFFD, as with E2 86. Where the second byte can't
  // follow the first, as in ED A0 80, the bytes are replaced one by one, giving three. The split
  // literals stop a hex escape from swallowing the letter after it.
  const std::vector<Case> cases = {
      {"abc", U"abc"},
      {"\xC2\xB0", U"\u00B0"},
      {"\xE2\x86\x92", U"\u2192"},
      {"\xF0\x9F\x98\x80", U"\U0001F600"},
      {"a\xFF"
       "b",
       U"a\uFFFDb"},
      {"\xC0\xAF", U"\uFFFD\uFFFD"},                      // overlong form
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE2\x86", U"\uFFFD"},                            // truncated at the end
      {"\xE2\x86"
       "A",
       U"\uFFFDA"},  // truncated before ASCII
      {"\x80", U"\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_decode_lossy(c.bytes), c.expected) << c.bytes;
    // Sanitizing first must not change the result, so both functions have to agree on where a bad
    // sequence ends.
    EXPECT_EQ(utf8_decode_lossy(utf8_sanitize(c.bytes)), c.expected);
  }
  EXPECT_EQ(utf8_encode(U"\u00B0\u2610\u2588"), "\xC2\xB0\xE2\x98\x90\xE2\x96\x88");
  // A lone surrogate has no UTF-8 form.
  EXPECT_EQ(utf8_encode(char32_t{0xD800}), "?");
  EXPECT_EQ(ascii_only("Qh401=4\xC2\xB0\n"), "Qh401=4\n");
}

TEST(TextTest, DecimalParsingAcceptsOnlyAnOptionalSignAndDigits) {
  EXPECT_EQ(parse_decimal("10747"), 10747);
  EXPECT_EQ(parse_decimal("+5"), 5);
  EXPECT_EQ(parse_decimal("-3"), -3);
  // The smallest value has no positive counterpart in long long, so parsing the digits as positive
  // and negating afterwards would fail here. The same digits without the sign are refused below.
  EXPECT_EQ(parse_decimal("-9223372036854775808"), std::numeric_limits<long long>::min());
  for (const char* bad : {"", "+", "-", "1.5", "12a", " 1", "0x10", "9223372036854775808"}) {
    EXPECT_FALSE(parse_decimal(bad).has_value()) << bad;
  }
  EXPECT_EQ(trim(" \t x y \r\n"), "x y");
  EXPECT_EQ(hex_upper(0xABC, 4), "0ABC");
  // The width is a minimum: longer values keep all their digits.
  EXPECT_EQ(hex_upper(0x12345, 4), "12345");
  EXPECT_EQ(hex_lower_prefixed(0xBB37), "0xbb37");
}

TEST(TextTest, SwitchesAreYesOrNoInAnyCaseAndNothingElse) {
  for (const char* yes : {"yes", "YES", " Yes\t"}) EXPECT_EQ(parse_yes_no(yes), true) << yes;
  // An empty optional does not equal false, so this also tells a real "no" from refused text.
  for (const char* no : {"no", "No", "no\r"}) EXPECT_EQ(parse_yes_no(no), false) << no;
  for (const char* bad : {"", "y", "true", "1", "yes no", "nope"}) EXPECT_FALSE(parse_yes_no(bad).has_value()) << bad;
  EXPECT_STREQ(yes_no(true), "yes");
  EXPECT_STREQ(yes_no(false), "no");
}

// Unknown ids fall back to "PID" and at least four hex digits. 0xBB41 directly follows a known id,
// which shows that nearness to one is not enough for a label.
TEST(DeviceIdentityTest, LabelsForKnownAndUnknownProductIds) {
  const std::vector<std::pair<long long, std::string>> cases = {
      {0xBB35, "PFP3N CPT"}, {0xBB36, "MCDU CPT"},   {0xBB37, "PFP7 CPT"}, {0xBB38, "PFP4 CPT"},
      {0xBB39, "PFP3N OBS"}, {0xBB3C, "PFP4 OBS"},   {0xBB3F, "PFP7 FO"},  {0xBB40, "PFP4 FO"},
      {0xABC, "PID 0ABC"},   {0x12345, "PID 12345"}, {0xBB41, "PID BB41"},
  };
  for (const auto& [pid, label] : cases) EXPECT_EQ(pfp_device_label(pid), label);
}

TEST(ErrorTest, DescriptionsCarryTheKindAndNotOpenIsRecognisedByItsKind) {
  // The prefix comes from the error's kind; a standard exception carries none and gets plain
  // "Error".
  EXPECT_EQ(describe_error(Error(ErrorKind::Io, "hid.write returned 0 bytes")), "IOError: hid.write returned 0 bytes");
  EXPECT_EQ(describe_error(std::runtime_error("boom")), "Error: boom");
  EXPECT_EQ(describe_error(DeviceNotOpenError()), "ValueError: HID device is not open");
  EXPECT_TRUE(is_not_open_error(DeviceNotOpenError()));
  // Only the kind counts: the same words in another error are another failure.
  EXPECT_FALSE(is_not_open_error(Error(ErrorKind::Value, "HID device is not open")));
  EXPECT_FALSE(is_not_open_error(Error(ErrorKind::Io, "write failed")));
}

}  // namespace
}  // namespace larkspan::testing
