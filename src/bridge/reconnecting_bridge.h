#pragma once

#include "bridge/bridge_environment.h"
#include "core/key_decoder.h"
#include "core/settings.h"

namespace larkspan {

// The bridge that waits for its unit and takes it back after an unplug (RECONNECT = yes): the
// plain bridge's start-up steps, read loop and shutdown, around a handle that each plug-in
// swaps. Returns once quit is asked for and the shutdown is done; a font error ends it after
// logging; other failures escape to the caller after the shutdown.
void run_reconnecting_bridge(BridgeEnvironment& env, const ConfigValues& config, const KeyMap& key_map);

}  // namespace larkspan
