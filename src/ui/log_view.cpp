/*
 * Turns log messages into stored lines and stored lines into the visual lines that fit a pixel
 * width. Both work on decoded code points and encode the results back to UTF-8, so a cut never
 * falls inside a character. Splitting drops blank lines before they are stored; wrapping measures
 * text through the caller's width function and leaves tables and boxes whole.
 */
#include "ui/log_view.h"

#include <algorithm>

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

std::vector<std::u32string> split_words(std::u32string_view text) {
  std::vector<std::u32string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_log_white_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_log_white_space(text[i])) ++i;
    // White space at the end of the text leaves start equal to i, and no empty word is added.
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
  // Takes the text from start up to, but not including, end; the boundary character itself is
  // never stored.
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
    // Steps over the LF of a CR LF pair: in "a\r\nb" the CR at 1 ends "a", and the next line
    // starts at 3.
    if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
    ++i;
    start = i;
  }
  // The last line has no boundary after it, since trailing white space was removed above.
  if (start < text.size()) keep(text.size());
  return lines;
}

std::size_t append_log_message(std::deque<std::string>& lines, std::string_view message, std::size_t max_lines) {
  std::vector<std::string> added = split_log_message(message);
  for (auto& line : added) lines.push_back(std::move(line));
  while (lines.size() > max_lines) lines.pop_front();
  // Counts the lines the message gave, even those dropped again by the limit: 600 lines with a
  // limit of 500 still return 600.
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
  // An empty line still takes one visual line.
  if (text.empty()) return {std::string()};
  if (is_unwrapped_log_line(text)) return {std::string(text)};

  const std::vector<std::u32string> words = split_words(utf8_decode_lossy(text));
  std::vector<std::string> out;
  std::u32string current;
  for (std::u32string word : words) {
    std::u32string candidate = current.empty() ? word : current + U' ' + word;
    // The joined text is measured as a whole, since the width of a string need not be the sum of
    // its parts.
    if (width(candidate) <= max_width) {
      current = std::move(candidate);
      continue;
    }
    if (!current.empty()) {
      out.push_back(utf8_encode(current));
      current.clear();
    }
    // With 10 pixels a character and a limit of 35, "abcdefgh" gives "abc" and "def", and "gh"
    // stays to be joined by the next word. Stopping at one character makes the loop end even when
    // the limit is narrower than that character.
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
  // Text of white space only has no words, yet it gives one empty line, as empty text does.
  if (out.empty()) out.emplace_back();
  return out;
}

}  // namespace larkspan
