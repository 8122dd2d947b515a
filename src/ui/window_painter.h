#pragma once

#include <QFont>
#include <QImage>
#include <cstdint>
#include <string>
#include <vector>

#include "core/status_lights.h"
#include "ui/canvas.h"
#include "ui/window_layout.h"

namespace larkspan {

// Everything a redraw shows that can change, taken once at its start; the window redraws only
// when it differs from what the last redraw showed. Parts the current mode or menu does not
// show stay at their defaults, so that a change to them does not count.
struct WindowSnapshot {
  int width = 0;
  int height = 0;
  WindowState window;
  std::string title;
  StatusLights lights;
  std::string active_cdu;
  bool bridge_ended = false;
  bool debug = false;
  std::uint64_t screen_revision = 0;  // the page shown by the screen view
  std::uint64_t log_revision = 0;
  int log_scroll_offset = 0;
  friend bool operator==(const WindowSnapshot&, const WindowSnapshot&) = default;
};

// The log as a redraw shows it: its visual lines (wrapped at the content's width), oldest
// first, where they stand in the panel, and their font.
struct LogPicture {
  std::vector<std::string> lines;
  LogScroll scroll;
  QFont font;
};

// What a status light says in its tooltip: its state, then its reason on a line of its own.
std::string status_light_text(StatusLight which, const StatusLights& lights);
// Its fill, "#RRGGBB".
const char* status_light_color(StatusLight which, const StatusLights& lights);

// Draws the whole window onto `canvas`, cleared first, at the places of `layout`: the header,
// the log (from `log`) or the screen view (`screen`, the page's picture), the buttons, then the
// menu and the about panel over them.
void paint_window(Canvas& canvas, const WindowLayout& layout, const WindowSnapshot& shown, const LogPicture& log,
                  const QImage& screen = QImage());

}  // namespace larkspan
