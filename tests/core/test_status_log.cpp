/*
 * Sends messages through the global status log and checks what reaches the recorder, or standard
 * output when no window is set.
 */
#include "core/status_log.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/app_info.h"
#include "support/log_recorder.h"

namespace larkspan::testing {
namespace {

TEST(StatusLogTest, DebugMessagesAppearOnlyWhileDebugIsOn) {
  LogRecorder logs;
  {
    ScopedDebug off(false);
    log_debug("[MAP] hidden");
    log("[PSX] shown");
    log_highlight("box");
  }
  {
    ScopedDebug on(true);
    log_debug("[MAP] visible");
  }
  EXPECT_EQ(logs.messages(), (std::vector<std::string>{"[PSX] shown", "box", "[MAP] visible"}));
}

TEST(StatusLogTest, StartWritesTheTwoLineHeaderAsOneMessageThenStarting) {
  LogRecorder logs;
  STATUS.start();
  const auto messages = logs.messages();
  ASSERT_EQ(messages.size(), 2u);
  // Only the first header line is compared; the single '\n' counted below shows that the second
  // line belongs to the same message.
  EXPECT_EQ(messages[0].substr(0, messages[0].find('\n')), std::string("Larkspan  v") + VERSION);
  EXPECT_EQ(std::count(messages[0].begin(), messages[0].end(), '\n'), 1);
  EXPECT_EQ(messages[1], "Starting...");
}

TEST(StatusLogTest, WithoutAWindowMessagesGoToStandardOutputOnePerLine) {
  // Clearing the global window pointer forces the standard output path. The old value is put back
  // afterwards because other tests in the process share it.
  GuiApp* previous = GUI_APP.exchange(nullptr);
  ::testing::internal::CaptureStdout();
  log("[PSX] connected");
  log("");
  log("two\nlines");
  const std::string out = ::testing::internal::GetCapturedStdout();
  GUI_APP.store(previous);
  // An empty message still takes a line of its own.
  EXPECT_EQ(out, "[PSX] connected\n\ntwo\nlines\n");
}

}  // namespace
}  // namespace larkspan::testing
