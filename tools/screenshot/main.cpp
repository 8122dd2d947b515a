// Draws the welcome screen and a sample colored page through the display sender into the
// virtual unit, and saves what its screen shows as docs/welcome-screen.png and
// docs/sample-page.png (or into the folder given as the first argument).
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cdu/display_sender.h"
#include "core/app_info.h"
#include "core/error.h"
#include "core/runtime_config.h"
#include "support/fake_clock.h"
#include "support/virtual_display.h"
#include "support/virtual_unit.h"

namespace {

struct Row {
  std::string text;
  std::string colors;
};

// Text segments, each in one PSX color letter, joined from column 0 and padded to 24.
Row segments(const std::vector<std::pair<std::string, char>>& parts) {
  Row row;
  for (const auto& [text, color] : parts) {
    row.text += text;
    row.colors += std::string(text.size(), color);
  }
  row.text.resize(24, ' ');
  row.colors.resize(24, 'w');
  return row;
}

// A left and a right field, the right one ending in column 23.
Row left_right(const std::string& left, char left_color, const std::string& right, char right_color) {
  const std::size_t gap = 24 - left.size() - right.size();
  return segments({{left, left_color}, {std::string(gap, ' '), 'w'}, {right, right_color}});
}

// Even rows and the last row are large by default, the others small. Lower-case o, b, l and r
// are drawn as the degree sign, the box and the two arrows; color y is inverse video.
std::vector<Row> sample_page() {
  return {
      segments({{"   LARKSPAN ", 'w'}, {"SAMPLE PAGE", 'c'}}),
      left_right(" AMBER", 'a', "CYAN ", 'c'),
      left_right("<HOLD AT ARRIVAL", 'a', "RTE>", 'c'),
      left_right(" GREEN", 'g', "MAGENTA ", 'm'),
      left_right("<285o/FL350", 'g', "250/10000>", 'm'),
      left_right(" RED", 'r', "BLUE ", 'b'),
      left_right("<DISCONTINUITY", 'r', "VIA>", 'b'),
      left_right(" INVERSE VIDEO", 'w', "SIZES ", 'w'),
      segments({{"<", 'w'}, {"ARMED", 'y'}, {"  ", 'w'}, {"EXEC", 'y'}, {"       ", 'w'}, {"LARGE>", 'g'}}),
      left_right(" SYMBOLS", 'w', "SMALL ", 'g'),
      segments({{"<l r b", 'c'}, {"  TRK 095o", 'g'}, {"  ", 'w'}, {"ALT r", 'm'}}),
      segments({{"------------------------", 'w'}}),
      left_right("<INDEX", 'w', "LEGS>", 'w'),
      segments({{"KLAX/KSFO", 'w'}}),
  };
}

}  // namespace

int main(int argc, char** argv) {
  using namespace larkspan;
  const std::filesystem::path folder =
      argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::path(LARKSPAN_SOURCE_DIR) / "docs";
  std::filesystem::create_directories(folder);

  auto unit = std::make_shared<testing::VirtualUnit>();
  testing::VirtualDisplay display;
  display.attach(*unit);
  RuntimeConfig runtime;
  testing::FakeClock clock;
  DirectHidDisplaySender sender(unit, std::make_shared<std::mutex>(), PFP_DEST_DEFAULT, runtime, clock);

  try {
    sender.start();
    sender.show_welcome_screen(VERSION, 0);
    const auto welcome = (folder / "welcome-screen.png").string();
    if (!display.save_png(welcome)) throw Error(ErrorKind::Io, "could not write " + welcome);

    std::vector<std::string> lines;
    std::vector<std::string> colors;
    for (const Row& row : sample_page()) {
      lines.push_back(row.text);
      colors.push_back(row.colors);
    }
    sender.send_lines(lines, colors);
    const auto sample = (folder / "sample-page.png").string();
    if (!display.save_png(sample)) throw Error(ErrorKind::Io, "could not write " + sample);
    std::cout << "wrote " << welcome << " and " << sample << "\n";
  } catch (const std::exception& error) {
    std::cerr << describe_error(error) << "\n";
    return 1;
  }
  for (const auto& problem : display.problems()) std::cerr << "display: " << problem << "\n";
  return display.problems().empty() ? 0 : 1;
}
