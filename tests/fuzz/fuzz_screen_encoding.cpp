// Screen frames made of arbitrary screen and color lines, converted into cells and sent by the
// display sender to a virtual unit: every cell obeys the conversion rules, the unit's display
// decodes exactly the cells that were converted, and it notes no protocol fault.
//
// Input: one flag byte, then pieces separated by FF (a byte that is never valid UTF-8, so any
// other invalid sequence can still appear inside a line). Pieces 0-13 are the screen lines,
// pieces 14-27 the color lines.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cdu/display_sender.h"
#include "cdu/screen_encoding.h"
#include "core/runtime_config.h"
#include "support/fake_clock.h"
#include "support/log_recorder.h"
#include "support/virtual_display.h"
#include "support/virtual_unit.h"

using namespace larkspan;

namespace {

constexpr std::uint8_t SEPARATOR = 0xFF;
constexpr std::size_t SCREEN_DATA_BYTES_PER_REPORT = 63;

void check(bool condition) {
  if (!condition) std::abort();
}

// One started display sender on a virtual unit, shared by all runs (the start-up uploads the
// fonts, which takes a while even on the fake clock).
struct Rig {
  testing::LogRecorder quiet;
  testing::FakeClock clock;
  RuntimeConfig runtime;
  std::shared_ptr<testing::VirtualUnit> unit = std::make_shared<testing::VirtualUnit>();
  testing::VirtualDisplay display;
  DirectHidDisplaySender sender{unit, std::make_shared<std::mutex>(), PFP_DEST_DEFAULT, runtime, clock};

  Rig() {
    display.attach(*unit);
    sender.start();
    check(display.problems().empty());
    quiet.clear();
  }
};

// What the unit shows for a converted cell: an empty character goes out as a space.
DisplayCell as_shown(DisplayCell cell) {
  if (cell.character == 0) cell.character = U' ';
  return cell;
}

bool is_pfp_color(char color) {
  for (char known : std::string_view("aocgmrw")) {
    if (color == known) return true;
  }
  return false;
}

void check_cell_rules(const DisplayCell& cell, char cdu_color) {
  check(is_pfp_color(cell.color) || cell.color == cdu_color);
  if (cell.inverted) check(cell.color == 'w');
  // Blanks are white and large whatever the marks and colors say.
  if (cell.character == U' ') check(cell.color == 'w' && !cell.small);
  // Substituted and blanked characters never reach a cell.
  for (char32_t replaced : std::u32string_view(U"_oblr")) check(cell.character != replaced);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Rig rig;
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];

  std::vector<std::string> pieces(1);
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == SEPARATOR) {
      pieces.emplace_back();
    } else {
      pieces.back().push_back(static_cast<char>(data[i]));
    }
  }
  std::vector<std::string> lines;
  std::optional<std::vector<std::string>> color_lines;
  for (std::size_t i = 0; i < pieces.size() && i < 14; ++i) lines.push_back(pieces[i]);
  if (flags & 1) {
    color_lines.emplace();
    for (std::size_t i = 14; i < pieces.size() && i < 28; ++i) color_lines->push_back(pieces[i]);
  }
  // The runtime CDU color: white for an LCD unit, green for a CRT unit.
  rig.runtime.set_from_qi248(true, (flags & 2) == 0);
  const char cdu_color = rig.runtime.get_cdu_color().front();

  const std::vector<DisplayCell> cells = lines_to_display_cells(lines, color_lines, cdu_color);
  check(cells.size() == SCREEN_CELLS);
  for (const DisplayCell& cell : cells) check_cell_rules(cell, cdu_color);

  const std::vector<std::uint8_t> bytes = display_to_bytes(cells);
  check(bytes.size() >= 3 * cells.size() && bytes.size() <= 6 * cells.size());

  const int screens_before = rig.display.screens_received();
  rig.unit->clear_written();
  rig.sender.send_lines(lines, color_lines);
  check(rig.unit->written_count() == (bytes.size() + SCREEN_DATA_BYTES_PER_REPORT - 1) / SCREEN_DATA_BYTES_PER_REPORT);
  check(rig.display.problems().empty());
  check(rig.display.screens_received() == screens_before + 1);
  const std::vector<DisplayCell> shown = rig.display.screen();
  for (std::size_t i = 0; i < cells.size(); ++i) check(shown[i] == as_shown(cells[i]));
  rig.unit->clear_written();
  return 0;
}
