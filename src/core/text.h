#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspan {

// ASCII case mapping and trimming; other bytes pass unchanged.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
// Removes ASCII white space (space, tab, CR, LF, VT, FF) at both ends.
std::string_view trim(std::string_view text);

// A whole decimal number with an optional sign and nothing else; nullopt otherwise.
std::optional<long long> parse_decimal(std::string_view text);
// Hexadecimal digits with an optional "0x"/"0X" in front and nothing else (no sign); nullopt
// otherwise, also for a value beyond long long.
std::optional<long long> parse_hex(std::string_view text);

// A settings switch: "yes" or "no" in any case, blanks around allowed; nullopt otherwise.
std::optional<bool> parse_yes_no(std::string_view text);
// The settings file's word for a switch.
const char* yes_no(bool value);

// Upper-case hexadecimal with at least `min_digits` digits, zero-filled ("0ABC").
std::string hex_upper(unsigned long long value, int min_digits);
// Lower-case hexadecimal with "0x" in front and no zero-filling ("0xbb37").
std::string hex_lower_prefixed(unsigned long long value);

}  // namespace larkspan
