/*
 * Checks the log's text handling without a window, by calling its free functions directly. A
 * message is first split into the lines worth keeping, then appended to a deque that drops its
 * oldest lines beyond 500, and wrapped to a pixel width separately. Splitting keeps the blanks
 * inside a line, while wrapping collapses them, so the two stages expect different text for the
 * same header. The wrapper takes its measuring function as an argument, which lets a fixed-width
 * fake replace real fonts.
 */
#include "ui/log_view.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace larkspan {
namespace {

using Lines = std::vector<std::string>;

// Every character 10 pixels wide, except "W" at 50, wider than the narrow areas below.
int fake_width(std::u32string_view text) {
  int width = 0;
  for (char32_t c : text) width += (c == U'W') ? 50 : 10;
  return width;
}

struct SplitCase {
  const char* name;
  std::string message;
  Lines expected;
};

TEST(LogViewStore, SplitsMessagesIntoTheLinesItKeeps) {
  const std::vector<SplitCase> cases = {
      {"line feed", "a\nb", {"a", "b"}},
      {"carriage returns", "a\r\nb\rc", {"a", "b", "c"}},
      {"every other boundary",
       "a\vb\fc\x1c"
       "d\x1d"
       "e\x1e"
       "f\u0085g\u2028h\u2029i",
       {"a", "b", "c", "d", "e", "f", "g", "h", "i"}},
      {"unit separator is no boundary",
       "a\x1f"
       "b",
       {"a\x1f"
        "b"}},
      {"byte 0x85 inside a character is no boundary", "\u00C5land", {"\u00C5land"}},
      {"trailing white space of the message goes", "x  \t\n\n", {"x"}},
      {"inner lines keep their own blanks", "a  \nb  ", {"a  ", "b"}},
      {"blank lines dropped, indentation kept", "  indented\n\n   \n\tz", {"  indented", "\tz"}},
      {"header keeps its two blanks", "Larkspan  v1.54\ncredit", {"Larkspan  v1.54", "credit"}},
      {"empty message", "", {}},
      {"white space only", " \n\t \r\n\u00A0", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_log_message(c.message), c.expected) << c.name;
  }
}

TEST(LogViewStore, KeepsTheNewestFiveHundredLines) {
  std::deque<std::string> lines;
  for (int i = 0; i <= 500; ++i) append_log_message(lines, "line " + std::to_string(i));
  ASSERT_EQ(lines.size(), 500u);
  EXPECT_EQ(lines.front(), "line 1");
  EXPECT_EQ(lines.back(), "line 500");

  // A single message may exceed the limit by itself. With 500 lines already held, these 600 make
  // 1100, so the 500 old ones and "m 0" to "m 99" are dropped.
  std::string burst;
  for (int i = 0; i < 600; ++i) burst += "m " + std::to_string(i) + "\n";
  append_log_message(lines, burst);
  ASSERT_EQ(lines.size(), 500u);
  EXPECT_EQ(lines.front(), "m 100");
  EXPECT_EQ(lines.back(), "m 599");
}

TEST(LogViewStore, EmptyMessageChangesNothing) {
  std::deque<std::string> lines{"kept"};
  append_log_message(lines, "");
  append_log_message(lines, " \r\n ");
  EXPECT_EQ(lines, std::deque<std::string>{"kept"});
}

struct WrapCase {
  const char* name;
  int width;
  std::string text;
  Lines expected;
};

// At width 35 a line holds three characters (30 pixels). "abcdefg x yz" gives "abc" and "def", the
// rest "g" stays open and takes "x" to reach 30, and "yz" would make 60, so it starts a new line.
// Empty text still gives one empty line, unlike splitting, which gives none.
TEST(LogViewWrap, WrapsByMeasuredWidth) {
  const std::vector<WrapCase> cases = {
      {"empty text", 100, "", {""}},
      {"no words", 100, "   \t ", {""}},
      {"exactly the width fits", 110, "hello world", {"hello world"}},
      {"one pixel less wraps", 109, "hello world", {"hello", "world"}},
      {"runs of blanks become one", 1000, "  a \t  b  ", {"a b"}},
      {"header loses a blank when drawn", 1000, "Larkspan  v1.54", {"Larkspan v1.54"}},
      {"long word cut into fitting pieces", 35, "abcdefghij", {"abc", "def", "ghi", "j"}},
      {"last piece goes on with the next words", 35, "abcdefg x yz", {"abc", "def", "g x", "yz"}},
      {"current line emitted before a long word", 35, "ab cdefgh", {"ab", "cde", "fgh"}},
      {"single character wider than the area stays whole", 40, "W", {"W"}},
      {"wide characters one per line", 40, "WW", {"W", "W"}},
      {"pieces around a wide character", 40, "aWb", {"a", "W", "b"}},
      {"cut at whole code points", 25, "\u00E9\u00E9\u00E9\u00E9", {"\u00E9\u00E9", "\u00E9\u00E9"}},
      {"four-byte characters", 25, "\U0001F600\U0001F600\U0001F600", {"\U0001F600\U0001F600", "\U0001F600"}},
      {"box character later in the line wraps", 30, "ab \u250Ccd", {"ab", "\u250Ccd"}},
      {"indented box line wraps", 30, " \u2502 x y", {"\u2502 x", "y"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wrap_log_line(c.text, c.width, fake_width), c.expected) << c.name;
  }
}

// Width 10 has room for one character, so a line that comes back whole, with its runs of blanks,
// has skipped wrapping altogether. The deciding character must come first in the line: the box
// cases in the test above, with text or a blank before it, do wrap.
TEST(LogViewWrap, TablesAndBoxesAreNeverWrapped) {
  const Lines unwrapped = {
      "\u250C\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2510",
      "\u2502 CDU-L     Left CDU          \u2502",
      "\u251C\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2524",
      "\u2514\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2518",
      "+----+----+",
      "| a  | b  |",
  };
  for (const auto& line : unwrapped) {
    EXPECT_TRUE(is_unwrapped_log_line(line)) << line;
    EXPECT_EQ(wrap_log_line(line, 10, fake_width), Lines{line}) << line;
  }
  // Other box-drawing characters (here the corner U+2510) do not count.
  EXPECT_FALSE(is_unwrapped_log_line("\u2510 x"));
  EXPECT_FALSE(is_unwrapped_log_line(""));
}

}  // namespace
}  // namespace larkspan
