#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/bridge.h"

namespace larkspan {

// The body of the program's bridge thread: `bridge` with `hid` (the system's hidapi), `clock`,
// standard error and the interrupt and termination handlers, started again whenever new
// settings ask for it, until quit; `on_link_started` receives each started PSX link (nullptr
// when it is taken back); `opening_lines` follow the status header. An error that escapes the routine
// goes to standard error. The bridge is marked ended when the body returns. `no_unit`: run the
// PSX link without a usable unit (--no-unit).
void run_bridge_thread(Bridge& bridge, HidBackend& hid, BridgeComponents& components, const Clock& clock,
                       std::function<void(std::shared_ptr<PsxLink>)> on_link_started,
                       std::vector<std::string> opening_lines, bool no_unit);

}  // namespace larkspan
