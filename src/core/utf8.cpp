/*
 * Turns UTF-8 bytes into code points and back. Decoding never fails: it puts a replacement
 * character where the bytes are broken and goes on, so decoding and encoding again repairs a text.
 */
#include "core/utf8.h"

namespace larkspan {

std::u32string utf8_decode_lossy(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    int length = 0;
    char32_t cp = 0;
    // `lo` and `hi` bound the second byte only; later ones may be anything from 0x80 to 0xBF. The
    // raised `lo` after 0xE0 and 0xF0 shuts out overlong forms.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    // 0xC0 and 0xC1 could only begin overlong forms, so they fall through to the last branch, as
    // do stray continuation bytes and 0xF5 and above.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2;
      cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3;
      cp = b0 & 0x0F;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4;
      cp = b0 & 0x07;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      out.push_back(REPLACEMENT_CHARACTER);
      ++i;
      continue;
    }
    // A maximal valid prefix of a broken sequence becomes one replacement character.
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 1; k < length; ++k, ++j) {
      if (j >= n) {
        ok = false;
        break;
      }
      const auto b = static_cast<unsigned char>(bytes[j]);
      const unsigned char min = (k == 1) ? lo : 0x80;
      const unsigned char max = (k == 1) ? hi : 0xBF;
      if (b < min || b > max) {
        ok = false;
        break;
      }
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (b & 0x3F);
    }
    if (ok) {
      out.push_back(cp);
    } else {
      out.push_back(REPLACEMENT_CHARACTER);
    }
    // After a failure `j` stands on the byte that did not fit, which is then read as a new start:
    // E2 82 41 gives U+FFFD and "A".
    i = j;
  }
  return out;
}

std::string utf8_encode(char32_t cp) {
  std::string out;
  // Surrogates and values beyond Unicode have no UTF-8 form.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return "?";
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // U+00E9 becomes C3 A9: the top bits 3 go into the lead byte, the low six bits 0x29 into the
    // second.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return out;
}

std::string utf8_encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) out += utf8_encode(cp);
  return out;
}

// The decoder yields no surrogates or values beyond Unicode, so the encoder's "?" does not arise
// here.
std::string utf8_sanitize(std::string_view bytes) { return utf8_encode(utf8_decode_lossy(bytes)); }

std::string ascii_only(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x80) out.push_back(c);
  }
  return out;
}

}  // namespace larkspan
