/*
 * Decodes the reports written to a virtual unit back into fonts, a palette and a screen of cells,
 * and can draw the result as pixels. feed sorts reports by their first byte into two byte streams,
 * since commands and cells may both cross report boundaries. Complete commands update the font and
 * palette tables; complete screens replace the visible one. Protocol faults are collected as text
 * instead of thrown, and decoding carries on from a point where it can find its place again. One
 * mutex guards the state: public methods take it, and the helpers ending in _unlocked expect it to
 * be held.
 */
#include "support/virtual_display.h"

#include <algorithm>

#include "core/utf8.h"
#include "support/virtual_unit.h"

namespace larkspan::testing {

namespace {

constexpr std::size_t COMMAND_HEADER_SIZE = 17;  // dest, 00 00, code, zeros, time id, length
constexpr std::size_t COMMAND_BYTES_PER_REPORT = 56;
// Bounds a garbled length field, which could otherwise leave reassembly waiting for bytes that do
// not come.
constexpr std::size_t MAX_COMMAND_SIZE = 1 << 20;
constexpr int SCREEN_CELL_COUNT = VirtualDisplay::COLUMNS * VirtualDisplay::ROWS;

// Reads little-endian by starting at the highest byte: 34 12 with width 2 gives 0x1234. There is
// no bounds check, so callers verify the length first.
std::uint32_t le(const std::vector<std::uint8_t>& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

// Zero marks a byte that cannot start a character, such as a continuation byte (0x80 to 0xBF).
// Only the lead is judged here; the decoder deals with bad bytes after it.
std::size_t utf8_length(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC0 && lead < 0xE0) return 2;
  if (lead >= 0xE0 && lead < 0xF0) return 3;
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  return 0;
}

constexpr std::uint32_t BLACK = 0x000000;
constexpr std::uint32_t WHITE = 0xFFFFFF;

// A palette entry's color as 0xRRGGBB; entries are stored blue, green, red, alpha.
std::uint32_t palette_rgb(const std::optional<std::array<std::uint8_t, 4>>& entry, std::uint32_t fallback) {
  if (!entry) return fallback;
  // Alpha is dropped: stored bytes 10 20 30 FF become 0x302010.
  return (std::uint32_t{(*entry)[2]} << 16) | (std::uint32_t{(*entry)[1]} << 8) | (*entry)[0];
}

// Does no clipping, so the rectangle must lie inside the picture.
void fill(VirtualPicture& picture, int x0, int y0, int width, int height, std::uint32_t rgb) {
  for (int y = y0; y < y0 + height; ++y) {
    const auto row = picture.pixels.begin() + static_cast<std::ptrdiff_t>(y) * picture.width;
    std::fill(row + x0, row + x0 + width, rgb);
  }
}

}  // namespace

// The observers capture this object's address, so it must stay alive for as long as the unit can
// call them.
void VirtualDisplay::attach(VirtualUnit& unit) {
  unit.set_write_observer([this](const std::vector<std::uint8_t>& report) { feed(report); });
  unit.set_power_up_observer([this] { power_up(); });
}

void VirtualDisplay::power_up() {
  std::lock_guard guard(mutex_);
  command_stream_.clear();
  heads_.clear();
  glyph_data_.clear();
  palette_.clear();
  screen_stream_.clear();
  in_screen_ = false;
  pending_cells_.clear();
  // row_text and render index the screen without a size check, so it has to hold a full grid even
  // before the first screen arrives.
  screen_ = make_blank_display();
}

void VirtualDisplay::feed(const std::vector<std::uint8_t>& report) {
  std::lock_guard guard(mutex_);
  // Light-control messages (report id 02) are not the display's business.
  if (report.empty() || (report[0] != 0xF0 && report[0] != 0xF2)) return;
  // The fixed size is what lets the report decoders index header bytes and copy the counted data
  // without further bounds checks.
  if (report.size() != 64) {
    problem_unlocked("report of " + std::to_string(report.size()) + " bytes");
    return;
  }
  if (report[0] == 0xF0) feed_command_report_unlocked(report);
  if (report[0] == 0xF2) feed_screen_report_unlocked(report);
}

void VirtualDisplay::feed_all(const std::vector<std::vector<std::uint8_t>>& reports) {
  // The lock is taken per report, so reports fed by another thread can fall in between.
  for (const auto& report : reports) feed(report);
}

void VirtualDisplay::feed_command_report_unlocked(const std::vector<std::uint8_t>& report) {
  // Recorded before the checks, so a report rejected for its count still contributes its counter.
  counters_.push_back(report[2]);
  const std::size_t count = report[3];
  if (report[1] != 0) problem_unlocked("command report byte 1 is not 00");
  if (count == 0 || count > COMMAND_BYTES_PER_REPORT) {
    problem_unlocked("command report with count " + std::to_string(count));
    return;
  }
  // Data ends at byte 60 at the latest (4 header bytes plus 56), so the tail must be zero. One
  // fault per report is enough.
  for (std::size_t i = 4 + count; i < report.size(); ++i) {
    if (report[i] != 0) {
      problem_unlocked("command report has data after its count");
      break;
    }
  }
  command_stream_.insert(command_stream_.end(), report.begin() + 4,
                         report.begin() + 4 + static_cast<std::ptrdiff_t>(count));
  // One report can finish a command and begin the next, hence the loop.
  while (command_stream_.size() >= COMMAND_HEADER_SIZE) {
    // The payload length sits in the last four header bytes: a length of 25 makes a command of 17
    // + 25 = 42 bytes.
    const std::size_t size = COMMAND_HEADER_SIZE + le(command_stream_, 13, 4);
    if (size > MAX_COMMAND_SIZE) {
      problem_unlocked("implausible command length");
      // With a bad length the next command boundary is unknown, so the stream is dropped and the
      // next report is taken as a fresh start.
      command_stream_.clear();
      return;
    }
    if (command_stream_.size() < size) return;
    std::vector<std::uint8_t> command(command_stream_.begin(),
                                      command_stream_.begin() + static_cast<std::ptrdiff_t>(size));
    command_stream_.erase(command_stream_.begin(), command_stream_.begin() + static_cast<std::ptrdiff_t>(size));
    apply_command_unlocked(command);
    // Commands with unknown codes or faulty payloads are kept here as well; applying comes first
    // because the move empties the vector.
    commands_.push_back(std::move(command));
  }
}

void VirtualDisplay::apply_command_unlocked(const std::vector<std::uint8_t>& c) {
  // The code is stored high byte first, unlike the little-endian fields: 06 01 is 0x0601.
  const int code = (c[4] << 8) | c[5];
  const std::size_t payload = COMMAND_HEADER_SIZE;
  const std::size_t length = c.size() - payload;
  if (code == 0x0601) {
    if (length != 25) return problem_unlocked("font head of " + std::to_string(length) + " bytes");
    VirtualFontHead head;
    head.slot = le(c, payload, 4);
    head.glyph_width = static_cast<int>(le(c, payload + 4, 2));
    head.glyph_height = static_cast<int>(le(c, payload + 6, 2));
    head.record_size = le(c, payload + 8, 4);
    head.record_count = le(c, payload + 12, 4);
    head.total_size = le(c, payload + 20, 4);
    heads_[head.slot] = head;
    // The announced total includes the 25 bytes of the head payload: a total of 225 leaves 200
    // bytes of glyph data. Assigning zeros also discards glyphs uploaded to this slot earlier.
    glyph_data_[head.slot].assign(head.total_size >= 25 ? head.total_size - 25 : 0, 0);
  } else if (code == 0x0701) {
    if (length < 12) return problem_unlocked("font data command too short");
    const std::uint32_t slot = le(c, payload, 4);
    const std::size_t offset = le(c, payload + 4, 4);
    const std::size_t chunk = le(c, payload + 8, 4);
    if (length != 12 + chunk) return problem_unlocked("font data chunk length does not match its command");
    // Data without a head is noted but still stored; the slot then starts empty, so a non-empty
    // chunk is also reported as beyond the announced size.
    if (!heads_.count(slot)) problem_unlocked("font data before its head");
    auto& data = glyph_data_[slot];
    if (offset + chunk > data.size()) {
      problem_unlocked("font data beyond the announced size");
      // Growing the buffer keeps the copy below within bounds.
      data.resize(offset + chunk, 0);
    }
    std::copy(c.begin() + static_cast<std::ptrdiff_t>(payload + 12), c.end(),
              data.begin() + static_cast<std::ptrdiff_t>(offset));
  } else if (code == 0x1901) {
    if (length != 14) return problem_unlocked("palette command of " + std::to_string(length) + " bytes");
    const int group = static_cast<int>(le(c, payload, 2));
    const int entry = c[payload + 6];
    palette_[{group, entry}] = {c[payload + 2], c[payload + 3], c[payload + 4], c[payload + 5]};
  }
}

void VirtualDisplay::feed_screen_report_unlocked(const std::vector<std::uint8_t>& report) {
  // Only the report id is removed; the other 63 bytes join the stream, where a cell may continue
  // from the previous report.
  screen_stream_.insert(screen_stream_.end(), report.begin() + 1, report.end());
  std::size_t pos = 0;
  // Three bytes are the least needed to go on: the two-byte format value and the lead byte that
  // tells the character's length.
  while (pos + 3 <= screen_stream_.size()) {
    const std::size_t char_length = utf8_length(screen_stream_[pos + 2]);
    if (char_length == 0) {
      problem_unlocked("cell with an invalid UTF-8 lead byte");
      in_screen_ = false;
      screen_stream_.clear();
      return;
    }
    if (pos + 2 + char_length > screen_stream_.size()) break;

    const int value = screen_stream_[pos] | (screen_stream_[pos + 1] << 8);
    // The value is size * 363 + color * 33 + background * 3 + mark. For 425 the mark is 2 and the
    // base 423, giving size 1, color 1 (423 % 363 = 60, 60 / 33) and background 9 (423 % 33 = 27,
    // 27 / 3): a small inverted cell that ends the screen.
    const int mark = value % 3;
    const int base = value - mark;
    const int size = base / 363;
    const int color_index = (base % 363) / 33;
    const int background = (base % 33) / 3;
    std::string_view bytes(reinterpret_cast<const char*>(screen_stream_.data() + pos + 2), char_length);
    const std::u32string decoded = utf8_decode_lossy(bytes);
    pos += 2 + char_length;

    // Mark 1 opens a screen. If one is still open its cells are discarded, so two partial screens
    // cannot be joined into one.
    if (mark == 1) {
      if (in_screen_) problem_unlocked("screen restarted after " + std::to_string(pending_cells_.size()) + " cells");
      in_screen_ = true;
      pending_cells_.clear();
    } else if (!in_screen_) {
      problem_unlocked("screen data outside a screen");
      screen_stream_.clear();
      return;
    }
    // An out-of-range format is noted but the cell is kept, with its color index capped at 10, so
    // the cell count stays right.
    if (size > 1 || color_index > 10 || (background != 0 && background != INVERTED_BACKGROUND)) {
      problem_unlocked("format value " + std::to_string(value) + " outside the palette");
    }
    DisplayCell cell;
    // A sequence that does not decode to exactly one character still fills its cell.
    cell.character = decoded.size() == 1 ? decoded[0] : REPLACEMENT_CHARACTER;
    cell.color = COLOR_LETTERS[static_cast<std::size_t>(std::min(color_index, 10))];
    cell.small = size == 1;
    cell.inverted = background == INVERTED_BACKGROUND;
    pending_cells_.push_back(cell);

    if (mark == 2) {
      // Only a screen of exactly 336 cells is shown and counted; after a short or long one the
      // previous screen stays.
      if (static_cast<int>(pending_cells_.size()) == SCREEN_CELL_COUNT) {
        screen_ = pending_cells_;
        ++screens_;
      } else {
        problem_unlocked("screen of " + std::to_string(pending_cells_.size()) + " cells");
      }
      in_screen_ = false;
      pending_cells_.clear();
      // The rest of this report is filler.
      for (std::size_t i = pos; i < screen_stream_.size(); ++i) {
        if (screen_stream_[i] != 0) {
          problem_unlocked("data after the last cell of a screen");
          break;
        }
      }
      // The next screen therefore has to begin in a new report.
      screen_stream_.clear();
      return;
    }
  }
  // Keeps the bytes of a cell cut by the report's end until the next report completes it.
  screen_stream_.erase(screen_stream_.begin(), screen_stream_.begin() + static_cast<std::ptrdiff_t>(pos));
}

void VirtualDisplay::problem_unlocked(std::string text) { problems_.push_back(std::move(text)); }

std::vector<std::vector<std::uint8_t>> VirtualDisplay::commands() const {
  std::lock_guard guard(mutex_);
  return commands_;
}

std::vector<std::uint8_t> VirtualDisplay::report_counters() const {
  std::lock_guard guard(mutex_);
  return counters_;
}

std::vector<std::string> VirtualDisplay::problems() const {
  std::lock_guard guard(mutex_);
  return problems_;
}

std::optional<VirtualFontHead> VirtualDisplay::font_head(std::uint32_t slot) const {
  std::lock_guard guard(mutex_);
  const auto found = heads_.find(slot);
  if (found == heads_.end()) return std::nullopt;
  return found->second;
}

std::vector<VirtualGlyph> VirtualDisplay::glyphs(std::uint32_t slot) const {
  std::lock_guard guard(mutex_);
  return glyphs_unlocked(slot);
}

std::vector<VirtualGlyph> VirtualDisplay::glyphs_unlocked(std::uint32_t slot) const {
  std::vector<VirtualGlyph> glyphs;
  const auto head = heads_.find(slot);
  const auto data = glyph_data_.find(slot);
  if (head == heads_.end() || data == glyph_data_.end()) return glyphs;
  const std::size_t record = head->second.record_size;
  const std::size_t row_bytes = 3;
  // A record needs 4 code point bytes and 32 rows of 3 bytes, 100 in total; a smaller size,
  // including zero, would break the reads and the stepping below. Larger records have their extra
  // bytes skipped, and an incomplete last record is left out.
  if (record < 4 + row_bytes * GLYPH_HEIGHT) return glyphs;
  const auto& bytes = data->second;
  for (std::size_t at = 0; at + record <= bytes.size(); at += record) {
    VirtualGlyph glyph;
    glyph.code_point = le(bytes, at, 4);
    for (std::size_t y = 0; y < static_cast<std::size_t>(GLYPH_HEIGHT); ++y) {
      const std::size_t row = at + 4 + y * row_bytes;
      // Rows are stored high byte first, unlike the code point: 80 00 00 sets bit 23, the leftmost
      // pixel.
      glyph.rows[y] = (std::uint32_t{bytes[row]} << 16) | (std::uint32_t{bytes[row + 1]} << 8) | bytes[row + 2];
    }
    glyphs.push_back(glyph);
  }
  return glyphs;
}

std::optional<std::array<std::uint8_t, 4>> VirtualDisplay::palette_entry(int group, int entry) const {
  std::lock_guard guard(mutex_);
  const auto found = palette_.find({group, entry});
  if (found == palette_.end()) return std::nullopt;
  return found->second;
}

int VirtualDisplay::screens_received() const {
  std::lock_guard guard(mutex_);
  return screens_;
}

std::vector<DisplayCell> VirtualDisplay::screen() const {
  std::lock_guard guard(mutex_);
  return screen_;
}

// The row must be 0 to 13; it is not checked.
std::string VirtualDisplay::row_text(int row) const {
  std::lock_guard guard(mutex_);
  std::u32string text;
  for (int column = 0; column < COLUMNS; ++column) {
    text.push_back(screen_[static_cast<std::size_t>(row) * COLUMNS + static_cast<std::size_t>(column)].character);
  }
  return utf8_encode(text);
}

VirtualPicture VirtualDisplay::render(int scale) const {
  std::lock_guard guard(mutex_);
  // Looks up the palette directly because palette_entry would lock the mutex this method already
  // holds.
  const auto entry = [this](int group, int number) -> std::optional<std::array<std::uint8_t, 4>> {
    const auto found = palette_.find({group, number});
    if (found == palette_.end()) return std::nullopt;
    return found->second;
  };
  // Size digit 0 and 1 select a font slot through palette group 1 (entries 2 and 3).
  std::map<std::uint32_t, std::map<char32_t, VirtualGlyph>> fonts;
  for (int size = 0; size < 2; ++size) {
    const auto slot_entry = entry(1, 2 + size);
    // The first value byte names the slot; without a palette entry, size 0 uses slot 1 and size 1
    // uses slot 2.
    const std::uint32_t slot = slot_entry ? (*slot_entry)[0] : static_cast<std::uint32_t>(size + 1);
    for (const auto& glyph : glyphs_unlocked(slot)) fonts[static_cast<std::uint32_t>(size)][glyph.code_point] = glyph;
  }

  VirtualPicture picture;
  // At scale 1 the picture is 24 * 23 + 8 = 560 pixels wide and 14 * 32 + 8 = 456 high.
  picture.width = (COLUMNS * GLYPH_WIDTH + 2 * MARGIN) * scale;
  picture.height = (ROWS * GLYPH_HEIGHT + 2 * MARGIN) * scale;
  picture.pixels.assign(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height),
                        palette_rgb(entry(3, 15), BLACK));
  for (int index = 0; index < COLUMNS * ROWS; ++index) {
    const DisplayCell& cell = screen_[static_cast<std::size_t>(index)];
    // Cell 25 is column 1 of row 1, so unscaled it starts at x = 4 + 23 = 27 and y = 4 + 32 = 36.
    const int x0 = (MARGIN + (index % COLUMNS) * GLYPH_WIDTH) * scale;
    const int y0 = (MARGIN + (index / COLUMNS) * GLYPH_HEIGHT) * scale;
    // A letter that is not found turns into -1 here and is raised to 0 below, which gives it the
    // color of '?'.
    const auto color_index = static_cast<int>(COLOR_LETTERS.find(cell.color));
    const int background = cell.inverted ? INVERTED_BACKGROUND : 0;
    // An inverted cell takes background entry 15 + 9 = 24 instead of 15.
    fill(picture, x0, y0, GLYPH_WIDTH * scale, GLYPH_HEIGHT * scale, palette_rgb(entry(3, 15 + background), BLACK));
    const std::uint32_t foreground = palette_rgb(entry(2, 4 + std::max(color_index, 0)), WHITE);
    const auto& font = fonts[cell.small ? 1U : 0U];
    const auto glyph = font.find(cell.character);
    // Without a glyph the cell shows just its background.
    if (glyph == font.end()) continue;
    for (int y = 0; y < GLYPH_HEIGHT; ++y) {
      const std::uint32_t row = glyph->second.rows[static_cast<std::size_t>(y)];
      for (int x = 0; x < GLYPH_WIDTH; ++x) {
        // Column 0 tests bit 23 and column 22 tests bit 1, so bit 0 is not drawn. A set bit
        // becomes a square of scale by scale pixels.
        if ((row >> (23 - x)) & 1U) fill(picture, x0 + x * scale, y0 + y * scale, scale, scale, foreground);
      }
    }
  }
  return picture;
}

}  // namespace larkspan::testing
