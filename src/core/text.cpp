/*
 * Converts between text and the values of settings and identifiers, one strict parser or formatter
 * for each form. The parsers accept a text only when all of it fits the form and answer nullopt
 * otherwise, so a caller never gets half a number.
 */
#include "core/text.h"

#include <charconv>
#include <limits>

namespace larkspan {

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
}  // namespace

std::string to_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Plain range tests keep the result independent of the locale and leave the bytes of UTF-8
    // characters alone.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string to_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  // The result points into the caller's characters, so it must not outlive them.
  return text;
}

std::optional<long long> parse_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    // The sign is taken off here because from_chars reads none for an unsigned type; a second one,
    // as in "+-5", therefore fails.
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  unsigned long long magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // An overflow sets `ec`; a rest such as the "a" of "12a" leaves `end` short of the text's end.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr unsigned long long limit = 9223372036854775807ULL;
  // The negative range reaches one further: 9223372036854775808 passes only with a minus, and is
  // returned as a constant because its positive form does not fit long long.
  if (magnitude > limit + (negative ? 1 : 0)) return std::nullopt;
  if (negative) {
    return magnitude == limit + 1 ? static_cast<long long>(-9223372036854775807LL - 1)
                                  : -static_cast<long long>(magnitude);
  }
  return static_cast<long long>(magnitude);
}

std::optional<long long> parse_hex(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty()) return std::nullopt;
  unsigned long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
  return static_cast<long long>(value);
}

std::string hex_upper(unsigned long long value, int min_digits) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  // Runs at least once, so 0 gives "0". 0xABC grows as "C", "BC", "ABC", and four digits then make
  // it "0ABC".
  do {
    out.insert(out.begin(), digits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  while (static_cast<int>(out.size()) < min_digits) out.insert(out.begin(), '0');
  return out;
}

std::optional<bool> parse_yes_no(std::string_view text) {
  const std::string word = to_lower(trim(text));
  if (word == "yes") return true;
  if (word == "no") return false;
  return std::nullopt;
}

const char* yes_no(bool value) { return value ? "yes" : "no"; }

std::string hex_lower_prefixed(unsigned long long value) { return "0x" + to_lower(hex_upper(value, 1)); }

}  // namespace larkspan
