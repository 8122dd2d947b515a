#pragma once

#include "ui/canvas.h"

namespace larkspan {

// Lines moved by one wheel event and by one press on the log's track.
inline constexpr int LOG_WHEEL_STEP = 3;
inline constexpr int LOG_TRACK_STEP = 3;

// Scroll step for a wheel event: towards the newest lines for a positive delta, else towards
// the oldest.
int log_wheel_step(int delta);
// Scroll step for a press on the track outside the thumb: -3 above it, +3 below it.
int log_track_step(const CanvasRect& thumb, int y);

}  // namespace larkspan
