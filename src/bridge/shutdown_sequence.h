#pragma once

#include "bridge/bridge_environment.h"
#include "bridge/start_up.h"

namespace larkspan {

// Saves the active CDU and the backlight step; a failure is only logged.
void save_runtime_settings(BridgeEnvironment& env, CduLights& lights);

// The orderly shutdown: settings saved, lights and backlights off, the screen blank, the link
// stopped, the handle closed, "[END]". Each step is attempted whatever happened before it; the
// handle is closed last. A bridge that quits before its link was made has no link to stop.
void shutdown_sequence(BridgeEnvironment& env, BridgeParts& parts, bool hid_disconnected);

}  // namespace larkspan
