#include "ui/log_view.h"

#include <algorithm>
#include <cmath>

#include "core/utf8.h"

namespace larkspan {

bool is_log_white_space(char32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20)) return true;
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_log_line_boundary(char32_t c) {
  switch (c) {
    case U'\n':
    case U'\r':
    case 0x0B:
    case 0x0C:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x85:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return false;
  }
}

namespace {

bool is_blank(std::u32string_view text) { return std::all_of(text.begin(), text.end(), is_log_white_space); }

// Nearest whole number, halves to the even one, whatever the floating-point rounding mode.
double round_half_even(double value) {
  const double floor = std::floor(value);
  const double fraction = value - floor;
  if (fraction < 0.5) return floor;
  if (fraction > 0.5) return floor + 1.0;
  return std::fmod(floor, 2.0) == 0.0 ? floor : floor + 1.0;
}

std::vector<std::u32string> split_words(std::u32string_view text) {
  std::vector<std::u32string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_log_white_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_log_white_space(text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

}  // namespace

std::vector<std::string> split_log_message(std::string_view message) {
  std::u32string text = utf8_decode_lossy(message);
  while (!text.empty() && is_log_white_space(text.back())) text.pop_back();

  std::vector<std::string> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  auto keep = [&](std::size_t end) {
    const std::u32string_view line(text.data() + start, end - start);
    if (!is_blank(line)) lines.push_back(utf8_encode(line));
  };
  while (i < text.size()) {
    if (!is_log_line_boundary(text[i])) {
      ++i;
      continue;
    }
    keep(i);
    if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
    ++i;
    start = i;
  }
  if (start < text.size()) keep(text.size());
  return lines;
}

std::size_t append_log_message(std::deque<std::string>& lines, std::string_view message, std::size_t max_lines) {
  std::vector<std::string> added = split_log_message(message);
  for (auto& line : added) lines.push_back(std::move(line));
  while (lines.size() > max_lines) lines.pop_front();
  return added.size();
}

bool is_unwrapped_log_line(std::string_view text) {
  if (text.empty()) return false;
  if (text.front() == '+' || text.front() == '|') return true;
  // The four box-drawing characters share their first two UTF-8 bytes (E2 94).
  for (std::string_view box : {"\u250C", "\u251C", "\u2502", "\u2514"}) {
    if (text.substr(0, box.size()) == box) return true;
  }
  return false;
}

std::vector<std::string> wrap_log_line(std::string_view text, int max_width, const TextWidth& width) {
  if (text.empty()) return {std::string()};
  if (is_unwrapped_log_line(text)) return {std::string(text)};

  const std::vector<std::u32string> words = split_words(utf8_decode_lossy(text));
  std::vector<std::string> out;
  std::u32string current;
  for (std::u32string word : words) {
    std::u32string candidate = current.empty() ? word : current + U' ' + word;
    if (width(candidate) <= max_width) {
      current = std::move(candidate);
      continue;
    }
    if (!current.empty()) {
      out.push_back(utf8_encode(current));
      current.clear();
    }
    while (word.size() > 1 && width(word) > max_width) {
      // The whole word is known to be too wide; shorten it one character at a time.
      std::size_t n = word.size() - 1;
      while (n > 1 && width(std::u32string_view(word).substr(0, n)) > max_width) --n;
      out.push_back(utf8_encode(std::u32string_view(word).substr(0, n)));
      word.erase(0, n);
    }
    current = std::move(word);
  }
  if (!current.empty()) out.push_back(utf8_encode(current));
  if (out.empty()) out.emplace_back();
  return out;
}

int drawn_log_line_count(int content_height) { return std::max(1, content_height / LOG_LINE_HEIGHT); }

int scroll_log_line_count(const std::optional<CanvasRect>& track) {
  if (!track) return LOG_DEFAULT_VISIBLE_LINES;
  return std::max(1, (track->height() - 8) / LOG_LINE_HEIGHT);
}

int max_log_offset(int total, int visible) { return std::max(0, total - visible); }

int clamp_log_offset(int offset, int total, int visible) {
  return std::clamp(offset, 0, max_log_offset(total, visible));
}

int first_shown_log_line(int total, int visible, int offset) { return std::max(0, total - visible - offset); }

std::optional<CanvasRect> log_thumb_bounds(const CanvasRect& track, int visible, int total, int offset) {
  if (total <= visible) return std::nullopt;
  const int track_height = track.height();
  const int thumb_height = std::max(LOG_MIN_THUMB_HEIGHT, track_height * visible / total);
  const int usable = track_height - thumb_height;
  const double ratio = 1.0 - static_cast<double>(offset) / static_cast<double>(max_log_offset(total, visible));
  const int top = track.y1 + static_cast<int>(usable * ratio);
  return CanvasRect{track.x1, top, track.x2, top + thumb_height};
}

std::optional<int> log_drag_offset(const CanvasRect& track, int visible, int total, int pointer_y) {
  const int max_offset = max_log_offset(total, visible);
  if (max_offset == 0) return std::nullopt;
  const int track_height = std::max(1, track.height());
  const int thumb_height = std::max(LOG_MIN_THUMB_HEIGHT, track_height * visible / total);
  const int usable = std::max(1, track_height - thumb_height);
  // The upper bound first, so that the track's top wins when the thumb is taller than it.
  const int top = std::max(track.y1, std::min(pointer_y - thumb_height / 2, track.y2 - thumb_height));
  const double ratio = static_cast<double>(top - track.y1) / static_cast<double>(usable);
  return static_cast<int>(round_half_even((1.0 - ratio) * max_offset));
}

int log_wheel_step(int delta) { return delta > 0 ? -LOG_WHEEL_STEP : LOG_WHEEL_STEP; }

int log_track_step(const CanvasRect& thumb, int y) { return y < thumb.y1 ? -LOG_TRACK_STEP : LOG_TRACK_STEP; }

}  // namespace larkspan
