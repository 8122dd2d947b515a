#pragma once

#include <string>
#include <string_view>

namespace larkspan {

inline constexpr char32_t REPLACEMENT_CHARACTER = U'\uFFFD';

// Decodes UTF-8; every byte sequence that is not valid UTF-8 (overlong forms, surrogates,
// values above U+10FFFF, truncated sequences) becomes U+FFFD.
std::u32string utf8_decode_lossy(std::string_view bytes);
// The same, re-encoded: always valid UTF-8.
std::string utf8_sanitize(std::string_view bytes);
// UTF-8 bytes of one code point; a surrogate or a value above U+10FFFF gives "?".
std::string utf8_encode(char32_t code_point);
std::string utf8_encode(std::u32string_view text);
// Drops every byte outside 7-bit ASCII.
std::string ascii_only(std::string_view text);

}  // namespace larkspan
