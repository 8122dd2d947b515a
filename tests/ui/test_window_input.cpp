// The window's input handling: scroll steps.
#include "ui/window_input.h"

#include <gtest/gtest.h>

namespace larkspan {
namespace {

TEST(LogScrollInput, WheelAndTrackDirections) {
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
