// The font container loader on arbitrary payloads: either the font error, or four sections
// whose commands all begin with the destination id and which, stored again in the container
// layout, give back exactly the decoded bytes.
//
// Input: one mode byte, then the payload. Mode 0 hands the payload over as base64 text as it
// stands; modes 1 and 2 take it as container bytes (mode 2 behind the "PFPF1" magic) and
// base64-encode them here, so that the container parser sees arbitrary bytes. Higher bits of
// the mode byte choose padding, line breaks and the destination id.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "cdu/font_payload.h"
#include "core/error.h"

using namespace larkspan;

namespace {

constexpr std::string_view FONT_ERROR_PREFIX = "Embedded Larkspan MCDU font could not be loaded: ";
constexpr std::string_view MAGIC = "PFPF1";
constexpr std::array<const char*, 4> SECTIONS{"large_head", "large_data", "small_head", "small_data"};

void check(bool condition) {
  if (!condition) std::abort();
}

std::string base64_encode(const std::vector<std::uint8_t>& bytes, bool pad, std::size_t line_length) {
  static constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string symbols;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) group = (group << 8) | (k < n ? bytes[i + k] : 0U);
    for (std::size_t k = 0; k < n + 1; ++k) symbols.push_back(ALPHABET[(group >> (18 - 6 * k)) & 0x3F]);
    if (pad) symbols.append(3 - n, '=');
  }
  if (line_length == 0) return symbols;
  std::string text;
  for (std::size_t i = 0; i < symbols.size(); i += line_length) {
    text.append(symbols, i, line_length);
    text.push_back('\n');
  }
  return text;
}

// The container that holds these sections: what the loader read, if it read correctly.
std::vector<std::uint8_t> store(const FontSections& sections) {
  std::vector<std::uint8_t> out(MAGIC.begin(), MAGIC.end());
  for (const char* name : SECTIONS) {
    const auto& commands = sections.at(name);
    out.push_back(static_cast<std::uint8_t>(commands.size()));
    for (const DisplayCommand& command : commands) {
      const std::size_t length = command.size() - 2;
      out.push_back(static_cast<std::uint8_t>(length & 0xFF));
      out.push_back(static_cast<std::uint8_t>(length >> 8));
      out.insert(out.end(), command.begin() + 2, command.end());
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode_byte = data[0];
  const int mode = mode_byte % 3;
  const bool pad = (mode_byte & 0x04) != 0;
  const std::size_t line_length = (mode_byte & 0x08) ? 76 : (mode_byte & 0x10) ? 1 : 0;
  const DestId dest = (mode_byte & 0x20) ? DestId{0x12, 0x34} : PFP_DEST_DEFAULT;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  std::string text;
  std::vector<std::uint8_t> container;
  if (mode == 0) {
    text.assign(rest);
  } else {
    if (mode == 2) container.assign(MAGIC.begin(), MAGIC.end());
    container.insert(container.end(), rest.begin(), rest.end());
    text = base64_encode(container, pad, line_length);
    check(base64_decode_strict(text) == container);
  }

  FontSections sections;
  try {
    sections = load_font_commands(text, dest);
  } catch (const Error& error) {
    check(error.kind() == ErrorKind::Font);
    check(std::string_view(error.message()).substr(0, FONT_ERROR_PREFIX.size()) == FONT_ERROR_PREFIX);
    return 0;
  } catch (...) {
    std::abort();  // nothing but the font error may come out
  }

  if (mode == 0) container = base64_decode_strict(text);
  check(sections.size() == SECTIONS.size());
  std::size_t stored = 0;
  for (const char* name : SECTIONS) {
    check(sections.count(name) == 1);
    for (const DisplayCommand& command : sections.at(name)) {
      check(command.size() >= 2 && command[0] == dest[0] && command[1] == dest[1]);
      stored += command.size() - 2;
    }
  }
  check(stored <= container.size());
  check(store(sections) == container);
  return 0;
}
