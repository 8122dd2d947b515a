#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/device_identity.h"

namespace larkspan {

using DisplayCommand = std::vector<std::uint8_t>;
using FontSections = std::map<std::string, std::vector<DisplayCommand>>;

// Strict base64 decoding with white space ignored; throws Error (ValueError) on a character
// outside the alphabet or a wrong length.
std::vector<std::uint8_t> base64_decode_strict(std::string_view text);

// Decodes and checks a "PFPF1" font container and returns its four sections
// ("large_head", "large_data", "small_head", "small_data"), each command with `dest` in front.
// Any failure throws Error(FontError, "Embedded Larkspan MCDU font could not be loaded: {error}").
FontSections load_font_commands(std::string_view base64_payload, DestId dest);

}  // namespace larkspan
