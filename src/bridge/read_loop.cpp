#include "bridge/read_loop.h"

#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

#include "core/status_log.h"

namespace larkspan {

namespace {

// However the read loop ends, the keys still down on the unit are let go in the simulator (a
// CLR held there would wipe the scratchpad until pressed again); the link sends the releases
// before it closes.
class KeysLetGoOnExit {
 public:
  KeysLetGoOnExit(KeyDecoder& decoder, KeyEventSink& link) : decoder_(decoder), link_(link) {}
  ~KeysLetGoOnExit() {
    try {
      decoder_.release_all(link_);
    } catch (...) {
    }
  }
  KeysLetGoOnExit(const KeysLetGoOnExit&) = delete;
  KeysLetGoOnExit& operator=(const KeysLetGoOnExit&) = delete;

 private:
  KeyDecoder& decoder_;
  KeyEventSink& link_;
};

}  // namespace

bool read_loop(BridgeEnvironment& env, BridgeParts& parts, const KeyMap& key_map) {
  KeyDecoder decoder(key_map);
  const KeysLetGoOnExit let_go(decoder, *parts.link);
  double last_brightness_keepalive = env.clock.now();
  auto disconnected = [] {
    log("[HID] CDU disconnected");
    return true;
  };

  while (!stop_asked(env)) {
    std::vector<std::uint8_t> report;
    try {
      std::lock_guard guard(*parts.hid_lock);
      report = parts.device->read(HID_REPORT_SIZE);
    } catch (const std::exception&) {
      return disconnected();
    }

    const double now = env.clock.now();
    if (now - last_brightness_keepalive >= HID_BRIGHTNESS_KEEPALIVE_SECONDS) {
      try {
        parts.lights->refresh_screen_brightness_keepalive();
      } catch (const std::exception&) {
        return disconnected();
      }
      last_brightness_keepalive = now;
    }

    if (report.empty()) {
      if (wait_unless_stopped(env, HID_IDLE_POLL_SECONDS)) break;
      continue;
    }
    decoder.decode(report, now, *parts.lights, *parts.link, env.runtime);
  }
  return false;
}

}  // namespace larkspan
