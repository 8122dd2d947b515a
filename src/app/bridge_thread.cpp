/*
 * Keeps every exception from leaving the thread function, where it would end the process through
 * std::terminate, while Bridge::serve does the actual work.
 */
#include "app/bridge_thread.h"

#include <exception>
#include <iostream>

#include "core/error.h"
#include "os/file_locations.h"

namespace larkspan {

void run_bridge_thread(Bridge& bridge, HidBackend& hid, BridgeComponents& components, const Clock& clock,
                       std::function<void(std::shared_ptr<PsxLink>)> on_link_started,
                       std::vector<std::string> opening_lines, bool no_unit) {
  try {
    bridge.serve(BridgePorts{hid, components, clock, std::cerr, true, std::move(on_link_started), user_runtime_dir(),
                             std::move(opening_lines), no_unit});
  } catch (const std::exception& error) {
    std::cerr << describe_error(error) << std::endl;
  } catch (...) {
    std::cerr << "Error: unknown failure in the bridge thread" << std::endl;
  }
  // Placed after the handlers so that a failed run is marked ended too, matching the mark_started
  // that main calls before creating the thread.
  bridge.thread_state().mark_ended();
}

}  // namespace larkspan
