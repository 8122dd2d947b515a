#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "bridge/bridge_environment.h"
#include "core/error.h"
#include "core/settings.h"
#include "hid/unit_search.h"
#include "os/unit_lock.h"

namespace larkspan {

// The start-up of a unit: find it, open it, start its lights and display, show the welcome
// screen, make the PSX link. The plain bridge runs it once; the reconnecting bridge uses its
// steps for each plug-in.

// The parts the bridge routine has created so far; what is absent was never made.
struct BridgeParts {
  UnitLock unit_lock;  // first, so that it is released last
  std::shared_ptr<HidDevice> device;
  std::shared_ptr<std::mutex> hid_lock;
  std::shared_ptr<CduLights> lights;
  std::shared_ptr<CduDisplay> display;
  std::shared_ptr<PsxLink> link;
};

// How the messages name the settings file: its name, as the user gave it or as the default.
std::string settings_name(const BridgeEnvironment& env);

// The seven lines for a unit that is not there, then the units of the vendor that are present.
void log_device_not_found(BridgeEnvironment& env, const ConfigValues& config);
// The units of the vendor that are present, each with its product id, seat and serial, or that
// none is and where the system lists them; then the way to pick one (the settings dialog) and the
// settings file that keeps the ids, or that it does not exist yet.
void log_units_present(BridgeEnvironment& env);
// The unit's status light after a search that found nothing usable, and once it runs.
void show_unit_searched(BridgeEnvironment& env, const ConfigValues& config, UnitSearch::Outcome outcome);
void show_unit_running(BridgeEnvironment& env, const ConfigValues& config);
// A unit found but not opened: its status light says why and, when `log_reason`, so does the
// log: the fix where the system refused this user (which only Linux does), ending with what
// follows it in this run (`config`'s RECONNECT), else the error with this system's hint.
void report_open_failure(BridgeEnvironment& env, const ConfigValues& config, const std::exception& error,
                         bool log_reason);
// "[HID] waiting for the CDU (VID=... PID=...)".
void log_waiting_for_unit(const ConfigValues& config);
void log_unit_in_use();
// Logs the display's font error, which no retry mends.
void log_font_error(const Error& error);

// Looks the unit up: the records of the configured ids (and serial), the first whose unit this
// run can lock; the lock comes with the record.
UnitSearch look_up_unit(BridgeEnvironment& env, const ConfigValues& config);
// Opens the chosen record, reads switched to non-blocking where the system allows it.
std::shared_ptr<HidDevice> open_unit(BridgeEnvironment& env, const ConfigValues& config, const HidDeviceInfo& record);

// Closes the handle under the HID lock, so that no read or write of another thread is on it
// while it is released; failures are ignored.
void close_device(BridgeParts& parts);
// Releases what start-up had opened when it cannot go on: the link (if started), the
// lights, then the handle.
void abandon_start_up(BridgeParts& parts);

// Makes and starts the PSX link on the display and lights made so far.
void start_link(BridgeEnvironment& env, const ConfigValues& config, BridgeParts& parts);

// Starts everything in order. Returns false when start-up ended early (device missing, no
// permission to open it, or the display's font error) after logging why; other failures escape
// to the caller.
bool start_up(BridgeEnvironment& env, const ConfigValues& config, BridgeParts& parts);

}  // namespace larkspan
