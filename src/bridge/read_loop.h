#pragma once

#include "bridge/bridge_environment.h"
#include "bridge/start_up.h"
#include "core/key_decoder.h"

namespace larkspan {

// The HID read loop: reads the unit's reports, keeps its backlights awake and turns its keys
// into PSX key codes until quit (or a restart with new settings) is asked for or the unit goes
// away. Returns whether it ended because the unit went away (true) rather than because it was
// asked to. However it ends,
// the keys still down are let go in the simulator.
bool read_loop(BridgeEnvironment& env, BridgeParts& parts, const KeyMap& key_map);

}  // namespace larkspan
