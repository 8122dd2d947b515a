// The window's Quit sets the process-wide shutdown request. That request is never cleared,
// so it is checked in a child process of its own.
#include <cstdlib>

#include "gui_fixture.h"

namespace larkspan::testing {
namespace {

TEST(WindowShutdownDeathTest, QuitSetsTheProcessWideRequest) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        qt_test_app();
        BridgeGui gui;  // the process's own shutdown request and runtime state
        gui.show();
        gui._draw();
        if (SHUTDOWN_REQUESTED.is_set()) std::_Exit(2);
        const auto quit = gui.button_bounds("QUIT");
        if (!quit) std::_Exit(3);
        gui._on_click(QPoint((quit->x1 + quit->x2) / 2, (quit->y1 + quit->y2) / 2));
        std::_Exit(SHUTDOWN_REQUESTED.is_set() && gui.stopping() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace larkspan::testing
