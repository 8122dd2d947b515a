#include "bridge/bridge.h"

#include <exception>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "bridge/read_loop.h"
#include "bridge/reconnecting_bridge.h"
#include "bridge/shutdown_sequence.h"
#include "bridge/start_up.h"
#include "bridge/without_unit.h"
#include "core/error.h"
#include "core/key_decoder.h"
#include "core/status_log.h"
#include "os/settings_file.h"
#include "os/shutdown_registry.h"

namespace larkspan {

namespace {

// An error that ends the bridge thread: standard error, and the log as well, since a user of
// the window never sees standard error.
void report_fatal(BridgeEnvironment& env, const std::exception& error) {
  const std::string text = describe_error(error);
  env.error_stream << "Larkspan bridge stopped: " << text << std::endl;
  log("");
  log("[ERROR] " + text);
  log("");
}

// Keeps the shutdown request enrolled with the interrupt and termination handlers for the
// life of the routine.
class ShutdownEnrolment {
 public:
  // A null request_ means nothing is enrolled, because signals are not wanted or the enrolment was
  // refused; the destructor then has nothing to withdraw.
  ShutdownEnrolment(Event& request, bool enrol) : request_(enrol ? &request : nullptr) {
    if (request_ == nullptr) return;
    install_shutdown_handlers();
    if (!enrol_for_shutdown(*request_)) request_ = nullptr;
  }
  ~ShutdownEnrolment() {
    if (request_ != nullptr) withdraw_from_shutdown(*request_);
  }
  ShutdownEnrolment(const ShutdownEnrolment&) = delete;
  ShutdownEnrolment& operator=(const ShutdownEnrolment&) = delete;

 private:
  Event* request_;
};

}  // namespace
void run_bridge(BridgeEnvironment& env) {
  const ShutdownEnrolment enrolment(env.run_stop != nullptr ? *env.run_stop : env.shutdown, env.handle_signals);
  STATUS.start();
  for (const std::string& line : env.opening_lines) log(line);
  if (DEBUG.load()) log("[CONFIG] Debug logging enabled");

  BridgeParts parts;
  KeyMap key_map;
  ConfigValues config;
  try {
    config = load_config(env.config_file, env.runtime);
    if (env.on_unit_identity) env.on_unit_identity(config.unit);
    key_map = prepare_key_map(load_map());
    if (config.reconnect) {
      run_reconnecting_bridge(env, config, key_map);
      publish_state(env, UnitState::Running);
      return;
    }
    switch (start_up(env, config, parts)) {
      case StartUp::Running:
        break;
      case StartUp::EndedEarly:
        // No unit to open (none there, or no permission yet): the simulator's side can still run.
        if (parts.device == nullptr && (config.no_unit || env.no_unit)) {
          parts = BridgeParts{};  // lets go of the lock of a unit it may not open
          run_without_unit(env, config);
        }
        return;
      case StartUp::Stopped:
        // What was started ends as after the loop; the link never started.
        if (parts.display) {
          shutdown_sequence(env, parts, false);
        } else {
          log("[END]");
        }
        return;
    }
  } catch (const std::exception& error) {
    abandon_start_up(parts);
    if (parts.device) publish_unit_light(env, UnitLight::Released, "let go after an error");
    publish_state(env, UnitState::Running);
    report_fatal(env, error);
    return;
  }

  bool hid_disconnected = false;
  std::exception_ptr loop_error;
  try {
    hid_disconnected = read_loop(env, parts, key_map);
    if (hid_disconnected) {
      publish_unit_light(env, UnitLight::Absent, "unplugged; start Larkspan again");
      env.shutdown.set();
    }
  } catch (...) {
    loop_error = std::current_exception();
  }
  shutdown_sequence(env, parts, hid_disconnected);

  if (loop_error) {
    try {
      std::rethrow_exception(loop_error);
    } catch (const std::exception& error) {
      report_fatal(env, error);
    } catch (...) {
      report_fatal(env, std::runtime_error("unknown failure in the bridge loop"));
    }
  }
}

UnitIdentity Bridge::unit() const {
  std::lock_guard guard(unit_lock_);
  return unit_;
}

void Bridge::run(const BridgePorts& ports) {
  Event run_stop;
  run_once(ports, run_stop, false);
}

void Bridge::serve(const BridgePorts& ports) {
  bool link_before_unit = false;
  while (true) {
    Event run_stop;
    {
      std::lock_guard guard(restart_lock_);
      restart_asked_ = false;
      run_stop_ = &run_stop;
    }
    const bool waited_with_link = run_once(ports, run_stop, link_before_unit);
    bool restart_now = false;
    {
      std::lock_guard guard(restart_lock_);
      run_stop_ = nullptr;
      restart_now = restart_asked_;
    }
    if (shutdown_.is_set()) return;
    // New settings while the unit was away: the next run's link does not wait for it either.
    link_before_unit = restart_now && waited_with_link;
    if (!restart_now && !wait_for_restart(ports.clock)) return;
    // The window's buttons must not reach the stopped link while the next one starts.
    if (ports.on_link_started) ports.on_link_started(nullptr);
    log("[CONFIG] Starting again with the new settings");
  }
}

bool Bridge::request_restart() {
  {
    std::lock_guard guard(restart_lock_);
    if (shutdown_.is_set()) return false;
    restart_asked_ = true;
    if (run_stop_ != nullptr) run_stop_->set();
  }
  restart_changed_.notify_all();
  return true;
}

bool Bridge::wait_for_restart(const Clock& clock) {
  // Quit sets the shutdown event, which does not wake this wait: it looks in short slices.
  constexpr double QUIT_LOOK_SECONDS = 0.1;
  thread_state_.mark_ended();
  std::unique_lock lock(restart_lock_);
  while (!shutdown_.is_set()) {
    if (clock.wait_until(lock, restart_changed_, clock.now() + QUIT_LOOK_SECONDS, [this] { return restart_asked_; })) {
      // Quit may arrive in the same slice as a restart, and it takes precedence.
      if (shutdown_.is_set()) break;
      thread_state_.mark_started();
      return true;
    }
  }
  return false;
}

bool Bridge::run_once(const BridgePorts& ports, Event& run_stop, bool link_before_unit) {
  BridgeEnvironment env{ports.hid,
                        ports.components,
                        ports.clock,
                        shutdown_,
                        runtime_,
                        settings_file_,
                        ports.error_stream,
                        ports.handle_signals,
                        [this](const UnitIdentity& unit) {
                          std::lock_guard guard(unit_lock_);
                          unit_ = unit;
                        },
                        ports.on_link_started,
                        ports.lock_folder,
                        [this](UnitState state) { unit_state_.store(state); },
                        ports.opening_lines,
                        &status_,
                        &run_stop,
                        ports.no_unit,
                        link_before_unit};
  run_bridge(env);
  return env.ended_waiting_with_link;
}

}  // namespace larkspan