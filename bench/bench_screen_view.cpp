// The screen view's cost:
// - drawing one page's picture from its cells (the glyphs at their own size);
// - one repaint per frame: a new page reaches the window's refresh, which draws the picture and
//   lays the window out, and the window is painted (the picture scaled into its place);
// - a refresh of the idle window with the view open and the page still, against the same
//   refresh with the view closed, and that difference per second at the refresh's pace;
// - the idle window over 10 s with the view open and with it closed, as CPU of one core.
// Target: the view adds under 0.2 % of a core while the page is still (no repaint without a
// change).
#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "cdu/screen_encoding.h"
#include "core/app_info.h"
#include "core/screen_page.h"
#include "support/log_recorder.h"
#include "ui/bridge_gui.h"
#include "ui/qt_test_app.h"
#include "ui/screen_view.h"

namespace larkspan::testing {
namespace {

// A busy coloured page: every cell drawn, both sizes.
std::vector<DisplayCell> busy_page(int variant) {
  std::vector<std::string> lines;
  std::vector<std::string> colors;
  for (int row = 0; row < 14; ++row) {
    std::string text = "ROW " + std::to_string(row) + " PAGE " + std::to_string(variant) + " <SELECT> abc";
    text.resize(24, '*');
    lines.push_back(text + std::string(24, row % 2 ? '-' : '+'));
    colors.push_back(std::string(24, "wgcmrab"[(row + variant) % 7]));
  }
  return lines_to_display_cells(lines, colors, 'w');
}

void run_event_loop(double seconds) {
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
}

// The status window with its screen view fed by a page, as the program wires it.
struct ViewWindow {
  ViewWindow() : gui(shutdown, runtime, [] { return std::string("PFP7 CPT"); }), sink(GUI_APP.exchange(&gui)) {
    gui.set_screen_page(&page);
    gui.show();
    page.show(busy_page(0));
    gui._refresh();
  }
  ~ViewWindow() { GUI_APP.store(sink); }
  ViewWindow(const ViewWindow&) = delete;
  ViewWindow& operator=(const ViewWindow&) = delete;

  Event shutdown;
  RuntimeConfig runtime;
  ScreenPage page;
  BridgeGui gui;
  GuiApp* sink;
};

void BM_ScreenViewPicturePerPage(benchmark::State& state) {
  const std::vector<DisplayCell> cells = busy_page(0);
  for (auto _ : state) benchmark::DoNotOptimize(render_screen(cells));
}
BENCHMARK(BM_ScreenViewPicturePerPage)->Unit(benchmark::kMicrosecond);

// A new page each time: the refresh redraws the window with the page's new picture, then the
// window is painted as the platform would (into an image of its size).
void BM_ScreenViewRepaintPerFrame(benchmark::State& state) {
  qt_test_app();
  ViewWindow window;
  window.gui._toggle_screen_view();
  QImage surface(window.gui.size(), QImage::Format_RGB32);
  const std::vector<DisplayCell> pages[2] = {busy_page(1), busy_page(2)};
  int next = 0;
  const auto draws_before = window.gui.draw_count();
  for (auto _ : state) {
    window.page.show(pages[next]);
    next = 1 - next;
    window.gui._refresh();
    window.gui.render(&surface);
  }
  state.counters["redraws_per_frame"] =
      static_cast<double>(window.gui.draw_count() - draws_before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ScreenViewRepaintPerFrame)->Unit(benchmark::kMicrosecond);

// One refresh of the idle window, the page still; Arg 1 with the view open, 0 closed. The
// counter says what that refresh costs per second at its pace (every 150 ms), in % of a core.
void BM_IdleRefresh(benchmark::State& state) {
  qt_test_app();
  ViewWindow window;
  if (state.range(0) != 0) window.gui._toggle_screen_view();
  window.gui._refresh();
  const auto draws_before = window.gui.draw_count();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) window.gui._refresh();
  const double per_refresh = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                             static_cast<double>(state.iterations());
  state.counters["cpu_percent_at_refresh_pace"] = 100.0 * per_refresh * 1000.0 / BridgeGui::REFRESH_MS;
  state.counters["redraws"] = static_cast<double>(window.gui.draw_count() - draws_before);
}
BENCHMARK(BM_IdleRefresh)->ArgName("view_open")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The idle window for `seconds` of its own event loop, the page still; Arg 1 with the view
// open. CPU of the whole process over wall time.
void BM_IdleWindowCpu(benchmark::State& state) {
  qt_test_app();
  constexpr double SECONDS = 10.0;
  for (auto _ : state) {
    ViewWindow window;
    if (state.range(0) != 0) window.gui._toggle_screen_view();
    run_event_loop(0.5);
    const auto draws_before = window.gui.draw_count();
    const std::clock_t cpu_start = std::clock();
    const auto wall_start = std::chrono::steady_clock::now();
    run_event_loop(SECONDS);
    const std::clock_t cpu_end = std::clock();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    state.counters["cpu_percent_of_one_core"] =
        100.0 * static_cast<double>(cpu_end - cpu_start) / CLOCKS_PER_SEC / wall;
    state.counters["window_draws"] = static_cast<double>(window.gui.draw_count() - draws_before);
  }
}
BENCHMARK(BM_IdleWindowCpu)->ArgName("view_open")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace larkspan::testing

BENCHMARK_MAIN();
