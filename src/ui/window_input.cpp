#include "ui/window_input.h"

namespace larkspan {

int log_wheel_step(int delta) { return delta > 0 ? -LOG_WHEEL_STEP : LOG_WHEEL_STEP; }

int log_track_step(const CanvasRect& thumb, int y) { return y < thumb.y1 ? -LOG_TRACK_STEP : LOG_TRACK_STEP; }

}  // namespace larkspan
