#pragma once

// Shared helpers of the CDU tests: hex fixtures, base64 text, synthetic font containers and
// a sender wired to a virtual unit whose display decodes what it receives.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "cdu/display_sender.h"
#include "core/runtime_config.h"
#include "support/fake_clock.h"
#include "support/virtual_display.h"
#include "support/virtual_unit.h"

namespace larkspan::testing {

using Bytes = std::vector<std::uint8_t>;

// "F2 43 00 20" -> bytes; white space between the pairs is ignored.
inline Bytes hex(const std::string& text) {
  Bytes out;
  std::istringstream in(text);
  std::string pair;
  while (in >> pair) out.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
  return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline Bytes repeat(const Bytes& part, std::size_t times) {
  Bytes out;
  for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Pads a report body with zeros to 64 bytes.
inline Bytes report64(const Bytes& body) {
  Bytes out = body;
  out.resize(64, 0);
  return out;
}

// Standard base64 with padding, lines of 76 characters.
inline std::string base64_encode(const Bytes& data) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < data.size(); i += 3) {
    const std::uint32_t b0 = data[i];
    const std::uint32_t b1 = i + 1 < data.size() ? data[i + 1] : 0;
    const std::uint32_t b2 = i + 2 < data.size() ? data[i + 2] : 0;
    const std::uint32_t group = (b0 << 16) | (b1 << 8) | b2;
    out.push_back(ALPHABET[(group >> 18) & 63]);
    out.push_back(ALPHABET[(group >> 12) & 63]);
    out.push_back(i + 1 < data.size() ? ALPHABET[(group >> 6) & 63] : '=');
    out.push_back(i + 2 < data.size() ? ALPHABET[group & 63] : '=');
  }
  std::string lines;
  for (std::size_t i = 0; i < out.size(); i += 76) lines += out.substr(i, 76) + "\n";
  return lines;
}

inline void append_le(Bytes& out, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A font container: "PFPF1", then per section a count and the stored commands with lengths.
inline Bytes font_container(const std::array<std::vector<Bytes>, 4>& sections) {
  Bytes out{'P', 'F', 'P', 'F', '1'};
  for (const auto& section : sections) {
    out.push_back(static_cast<std::uint8_t>(section.size()));
    for (const auto& stored : section) {
      append_le(out, static_cast<std::uint32_t>(stored.size()), 2);
      out.insert(out.end(), stored.begin(), stored.end());
    }
  }
  return out;
}

// The 116 code points of both fonts, in record order (0 for the six empty records).
inline std::vector<char32_t> font_code_points() {
  std::vector<char32_t> points;
  for (char32_t c = 0x20; c <= 0x7E; ++c) points.push_back(c);
  for (char32_t c : {0x00B0, 0x2610, 0x2190, 0x2191, 0x2192, 0x2193, 0x0394, 0x2B21, 0x25C0, 0x25B6, 0x2588, 0x25B2,
                     0x25BC, 0x25A0, 0x25A1}) {
    points.push_back(c);
  }
  points.resize(116, 0);
  return points;
}

// Glyph data of a synthetic font: every non-empty glyph is a solid bar of rows (large font
// rows 3-28, small font rows 10-28) over columns 2-20, so tests can tell lit pixels apart.
inline Bytes synthetic_glyph_data(std::uint32_t slot) {
  Bytes data;
  for (char32_t code : font_code_points()) {
    append_le(data, code, 4);
    for (int y = 0; y < 32; ++y) {
      const int top = slot == 1 ? 3 : 10;
      const bool lit = code != 0 && code != U' ' && y >= top && y <= 28;
      const std::uint32_t row = lit ? 0x3FFFF8U : 0;  // columns 2-20 of 23
      data.push_back(static_cast<std::uint8_t>(row >> 16));
      data.push_back(static_cast<std::uint8_t>(row >> 8));
      data.push_back(static_cast<std::uint8_t>(row));
    }
  }
  return data;
}

// Stored commands (destination id left off) of one font: a head and 23 data commands.
inline std::array<std::vector<Bytes>, 2> synthetic_font_commands(std::uint32_t slot) {
  const Bytes glyphs = synthetic_glyph_data(slot);
  Bytes head = hex("00 00 06 01 00 00 00 00 00 00 00 19 00 00 00");
  append_le(head, slot, 4);
  append_le(head, 23, 2);
  append_le(head, 32, 2);
  append_le(head, 100, 4);
  append_le(head, 116, 4);
  append_le(head, 0, 4);
  append_le(head, 25 + static_cast<std::uint32_t>(glyphs.size()), 4);
  head.push_back(0);
  std::vector<Bytes> data;
  for (std::size_t offset = 0; offset < glyphs.size(); offset += 512) {
    const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(512, glyphs.size() - offset));
    Bytes command = hex("00 00 07 01 00 00 00 00 00 00 00");
    append_le(command, 12 + chunk, 4);
    append_le(command, slot, 4);
    append_le(command, static_cast<std::uint32_t>(offset), 4);
    append_le(command, chunk, 4);
    command.insert(command.end(), glyphs.begin() + static_cast<std::ptrdiff_t>(offset),
                   glyphs.begin() + static_cast<std::ptrdiff_t>(offset + chunk));
    data.push_back(std::move(command));
  }
  return {std::vector<Bytes>{head}, data};
}

// A container laid out like the embedded one, with synthetic glyphs.
inline std::string synthetic_font_payload() {
  const auto large = synthetic_font_commands(1);
  const auto small = synthetic_font_commands(2);
  return base64_encode(font_container({large[0], large[1], small[0], small[1]}));
}

inline constexpr TimeId TEST_TIME_ID{0xA1, 0xB2, 0xC3};

// Passes writes to a virtual unit, except that from write number `fail_from` on (counting
// from 1) every write reports 0 bytes.
class FlakyDevice final : public HidDevice {
 public:
  explicit FlakyDevice(std::shared_ptr<VirtualUnit> unit) : unit_(std::move(unit)) {}
  std::vector<std::uint8_t> read(std::size_t max_length) override { return unit_->read(max_length); }
  int write(std::span<const std::uint8_t> report) override {
    ++attempts_;
    if (fail_from > 0 && attempts_ >= fail_from) return 0;
    return unit_->write(report);
  }
  void set_nonblocking() override { unit_->set_nonblocking(); }
  void close() override { unit_->close(); }
  int attempts() const { return attempts_; }

  int fail_from = 0;

 private:
  std::shared_ptr<VirtualUnit> unit_;
  int attempts_ = 0;
};

// A sender on a virtual unit with a fake clock, a fixed time id and a display that decodes
// every report the unit accepts.
struct SenderRig {
  // With `synthetic_font` false the sender loads the embedded font container.
  explicit SenderRig(DestId dest = PFP_DEST_DEFAULT, bool synthetic_font = true)
      : unit(std::make_shared<VirtualUnit>()),
        device(std::make_shared<FlakyDevice>(unit)),
        hid_lock(std::make_shared<std::mutex>()),
        sender(device, hid_lock, dest, runtime, clock, [] { return TEST_TIME_ID; }) {
    display.attach(*unit);
    if (synthetic_font) sender.set_font_payload(synthetic_font_payload());
  }

  // Starts the sender and forgets the start-up reports.
  void start_and_clear() {
    sender.start();
    unit->clear_written();
  }

  std::shared_ptr<VirtualUnit> unit;
  std::shared_ptr<FlakyDevice> device;
  std::shared_ptr<std::mutex> hid_lock;
  RuntimeConfig runtime;
  FakeClock clock;
  DirectHidDisplaySender sender;
  VirtualDisplay display;
};

}  // namespace larkspan::testing
