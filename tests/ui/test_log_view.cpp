#include "ui/log_view.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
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

TEST(LogViewScroll, VisibleLineCounts) {
  EXPECT_EQ(drawn_log_line_count(231), 13);
  EXPECT_EQ(drawn_log_line_count(16), 1);
  EXPECT_EQ(drawn_log_line_count(0), 1);

  EXPECT_EQ(scroll_log_line_count(std::nullopt), 10);
  EXPECT_EQ(scroll_log_line_count(CanvasRect{426, 67, 436, 298}), 13);
  // One less than drawn for a track 241 high: 14 lines are drawn, 13 count here.
  EXPECT_EQ(scroll_log_line_count(CanvasRect{0, 0, 10, 241}), 13);
  EXPECT_EQ(drawn_log_line_count(241), 14);
  EXPECT_EQ(scroll_log_line_count(CanvasRect{0, 0, 10, 10}), 1);
}

TEST(LogViewScroll, OffsetsClampAndPickTheFirstLine) {
  EXPECT_EQ(max_log_offset(40, 13), 27);
  EXPECT_EQ(max_log_offset(5, 13), 0);
  EXPECT_EQ(clamp_log_offset(-4, 40, 13), 0);
  EXPECT_EQ(clamp_log_offset(30, 40, 13), 27);
  EXPECT_EQ(clamp_log_offset(5, 40, 13), 5);
  EXPECT_EQ(first_shown_log_line(40, 13, 0), 27);
  EXPECT_EQ(first_shown_log_line(40, 13, 27), 0);
  EXPECT_EQ(first_shown_log_line(5, 13, 0), 0);
}

struct ThumbCase {
  int total;
  int offset;
  std::optional<CanvasRect> expected;
};

TEST(LogViewScroll, ThumbGeometryTruncates) {
  const CanvasRect track{426, 67, 436, 298};
  const std::vector<ThumbCase> cases = {
      {13, 0, std::nullopt},
      {5, 0, std::nullopt},
      {40, 0, CanvasRect{426, 223, 436, 298}},   // newest lines: thumb at the bottom
      {40, 27, CanvasRect{426, 67, 436, 142}},   // oldest lines: thumb at the top
      {40, 1, CanvasRect{426, 217, 436, 292}},   // 156 * 26/27 = 150.2
      {40, 13, CanvasRect{426, 147, 436, 222}},  // 156 * 14/27 = 80.9, truncated
      {500, 0, CanvasRect{426, 278, 436, 298}},  // never shorter than 20
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_thumb_bounds(track, 13, c.total, c.offset), c.expected) << c.total << "/" << c.offset;
  }
}

TEST(LogViewScroll, DragRoundsHalvesToEven) {
  // Track 104 high, 5 of 13 lines visible: thumb 40, usable 64, maximum offset 8, so the
  // offset is 8 - top / 8 and exact halves come out for tops 4, 12, 20 and 28.
  const CanvasRect track{0, 0, 10, 104};
  const std::vector<std::pair<int, int>> cases = {
      {24, 8},   // 7.5
      {32, 6},   // 6.5
      {40, 6},   // 5.5
      {48, 4},   // 4.5
      {20, 8},   // thumb at the top: oldest
      {-50, 8},  // clamped to the top
      {84, 0},   // thumb at the bottom: newest
      {500, 0},  // clamped to the bottom
  };
  for (const auto& [pointer_y, offset] : cases) {
    EXPECT_EQ(log_drag_offset(track, 5, 13, pointer_y), offset) << "pointer at " << pointer_y;
  }
  EXPECT_EQ(log_drag_offset(track, 13, 13, 50), std::nullopt);
  EXPECT_EQ(log_drag_offset(track, 20, 13, 50), std::nullopt);
}

TEST(LogViewScroll, DragWithAThumbTallerThanTheTrack) {
  // A 10-pixel track still takes a 20-pixel thumb; the track's top wins.
  EXPECT_EQ(log_drag_offset(CanvasRect{0, 0, 10, 10}, 1, 2, 5), 1);
}

TEST(LogViewScroll, WheelAndTrackDirections) {
  EXPECT_EQ(log_wheel_step(120), -3);
  EXPECT_EQ(log_wheel_step(1), -3);
  EXPECT_EQ(log_wheel_step(-120), 3);
  EXPECT_EQ(log_wheel_step(0), 3);
  const CanvasRect thumb{426, 150, 436, 200};
  EXPECT_EQ(log_track_step(thumb, 100), -3);
  EXPECT_EQ(log_track_step(thumb, 149), -3);
  EXPECT_EQ(log_track_step(thumb, 201), 3);
}

}  // namespace
}  // namespace larkspan
