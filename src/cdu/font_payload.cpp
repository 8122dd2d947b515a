/*
 * Turns base64 text into four named lists of display commands, each starting with the destination
 * id. The decoder yields the container's bytes; the parser then walks them with one position: the
 * magic, then for each section a count byte and that many commands, each a two-byte length and its
 * bytes. Damage found on the way throws, and `load_font_commands` turns it into a font error, so a
 * caller gets the complete set or none.
 */
#include "cdu/font_payload.h"

#include <algorithm>
#include <array>

#include "core/error.h"

namespace larkspan {

namespace {

constexpr std::string_view FONT_MAGIC = "PFPF1";
// The order is that of the container. The names are the keys that the display's start() looks up.
constexpr std::array<const char*, 4> FONT_SECTION_NAMES{"large_head", "large_data", "small_head", "small_data"};

bool is_base64_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The 6-bit value of a base64 character, or -1 outside the standard alphabet.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

FontSections parse_font_container(const std::vector<std::uint8_t>& data, DestId dest) {
  if (data.size() < FONT_MAGIC.size() ||
      !std::equal(FONT_MAGIC.begin(), FONT_MAGIC.end(), data.begin(),
                  [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
    throw Error(ErrorKind::Value, "invalid font payload header");
  }
  FontSections sections;
  std::size_t pos = FONT_MAGIC.size();
  for (const char* name : FONT_SECTION_NAMES) {
    if (pos >= data.size()) throw Error(ErrorKind::Value, "missing font section " + std::string(name));
    // One byte, so at most 255 commands. A count of 0 still creates the section's key, with an
    // empty list.
    const std::size_t count = data[pos];
    pos += 1;
    auto& commands = sections[name];
    commands.reserve(count);
    for (std::size_t n = 0; n < count; ++n) {
      // Where fewer than two length bytes remain, what remains is read as the length; the
      // checks below then report the damage.
      std::size_t length = 0;
      if (pos < data.size()) length = data[pos];
      // Low byte first: 2C 01 is 300.
      if (pos + 1 < data.size()) length |= static_cast<std::size_t>(data[pos + 1]) << 8;
      pos += 2;
      // `pos` may now lie past the end, where the unsigned subtraction would wrap to a huge number
      // and let the length check pass.
      const std::size_t available = pos < data.size() ? data.size() - pos : 0;
      if (available < length) throw Error(ErrorKind::Value, "truncated font command");
      DisplayCommand command;
      command.reserve(dest.size() + length);
      command.insert(command.end(), dest.begin(), dest.end());
      const auto first = data.begin() + static_cast<std::ptrdiff_t>(pos);
      command.insert(command.end(), first, first + static_cast<std::ptrdiff_t>(length));
      commands.push_back(std::move(command));
      pos += length;
    }
  }
  // The sections must use up the data exactly; a wrong count or length can show only here.
  if (pos != data.size()) throw Error(ErrorKind::Value, "unexpected trailing font data");
  return sections;
}

}  // namespace

std::vector<std::uint8_t> base64_decode_strict(std::string_view text) {
  std::string symbols;
  symbols.reserve(text.size());
  for (char c : text) {
    if (!is_base64_space(c)) symbols.push_back(c);
  }
  // Padding is optional, but when present it closes a complete group of four.
  std::size_t padding = 0;
  // Only trailing '=' signs are removed. One further in stays and is refused as an invalid
  // character.
  while (!symbols.empty() && symbols.back() == '=') {
    symbols.pop_back();
    ++padding;
  }
  // "QQ" and "QQ==" pass, "QQ=" does not. A remainder of one symbol is refused because its 6 bits
  // cannot make a byte.
  if (padding > 2 || (padding > 0 && (symbols.size() + padding) % 4 != 0) || symbols.size() % 4 == 1) {
    throw Error(ErrorKind::Value, "invalid base64 length");
  }
  std::vector<std::uint8_t> out;
  out.reserve(symbols.size() / 4 * 3 + 2);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : symbols) {
    const int value = base64_value(c);
    if (value < 0) throw Error(ErrorKind::Value, "invalid base64 character");
    // Old bits drop off the top of the unsigned buffer harmlessly, since at most 12 are pending.
    // "TWFu" gives 4D, 61 and 6E after its second, third and fourth symbols; "QQ" gives 41, and
    // its last four bits are dropped.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

FontSections load_font_commands(std::string_view base64_payload, DestId dest) {
  try {
    return parse_font_container(base64_decode_strict(base64_payload), dest);
  } catch (const std::exception& inner) {
    throw Error(ErrorKind::Font, "Embedded Larkspan MCDU font could not be loaded: " + describe_error(inner));
  }
}

}  // namespace larkspan
