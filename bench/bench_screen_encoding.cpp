// Converting and encoding one full colored screen, as every PSX frame does.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "cdu/screen_encoding.h"

namespace {

using larkspan::display_to_bytes;
using larkspan::lines_to_display_cells;

// A busy page: every row full, size marks on every line, a color line per row with all the
// PSX colors and inverse video, and the substituted characters.
std::vector<std::string> page_lines() {
  // Each line is its 24 characters followed by its 24 size marks, as two adjacent literals.
  // NOLINTBEGIN(bugprone-suspicious-missing-comma)
  return {
      "     ACT RTE 1 LEGS  1/3"
      "++++++++++++++++++++++++",
      " 285o     1.6NM         "
      "------------------------",
      "KLAX07R  158/ 1200A  r  "
      "++++++++++++++++++++++++",
      " 250o     4.2NM         "
      "------------------------",
      "SMO      210/ FL090  l  "
      "++++++++++++++++++++++++",
      " 262o    12 NM    THEN  "
      "------------------------",
      "DAG      250/ FL180  b  "
      "++++++++++++++++++++++++",
      " 071o    38 NM          "
      "------------------------",
      "BOACH   .780/ FL350     "
      "++++++++++++++++++++++++",
      " 066o    61 NM          "
      "------------------------",
      "PGS     .780/ FL350     "
      "++++++++++++++++++++++++",
      "------------------------"
      "------------------------",
      "<RTE 2 LEGS    RTE DATA>"
      "++++++++++++++++++++++++",
      "[ ]                     "
      "++++++++++++++++++++++++",
  };
  // NOLINTEND(bugprone-suspicious-missing-comma)
}

std::vector<std::string> page_colors() {
  return {"wwwwwwggggggggggggcccccc", "mmmmmmmmmmmmaaaaaaaaaaaa", "cccccccccyyyyyyyyyyyrrrr",
          "gggggggggggbbbbbbbbbbbbb", "wwwwwwwwwwwwwwwwwwwwwwww", "gggggggggggggggggggggggg",
          "mmmmmmmmmmmmmmmmmmmmmmmm", "cccccccccccccccccccccccc", "aaaaaaaaaaaaaaaaaaaaaaaa",
          "rrrrrrrrrrrrrrrrrrrrrrrr", "yyyyyyyyyyyyyyyyyyyyyyyy", "wwwwwwwwwwwwwwwwwwwwwwww",
          "ggggggggggggcccccccccccc", "wwwwwwwwwwwwwwwwwwwwwwww"};
}

void BM_LinesToScreenBytes(benchmark::State& state) {
  const auto lines = page_lines();
  const std::optional<std::vector<std::string>> colors = page_colors();
  for (auto _ : state) {
    const auto cells = lines_to_display_cells(lines, colors, 'w');
    auto bytes = display_to_bytes(cells);
    benchmark::DoNotOptimize(bytes.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LinesToScreenBytes);

}  // namespace

BENCHMARK_MAIN();
