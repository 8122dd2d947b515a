#pragma once

#include <string>
#include <vector>

#include "core/bridge_ports.h"
#include "core/error.h"
#include "core/runtime_config.h"

namespace larkspan::testing {

// Records what the window asks of the PSX link. Like the real link, set_active_cdu changes
// the runtime state before it writes to the unit; with `fail` set, that write throws the
// closed unit's error after the change.
class FakePsxLink final : public PsxLink {
 public:
  explicit FakePsxLink(RuntimeConfig& runtime) : runtime_(runtime) {}

  void start() override {}
  void stop() override {}
  void send_code(int) override {}
  void send_codes(const std::vector<int>&) override {}
  void show_brightness_overlay(int) override {}

  bool set_active_cdu(const std::string& cdu) override {
    calls.push_back("set_active_cdu " + cdu);
    const bool accepted = runtime_.set_active_cdu(cdu);
    fail_if_asked();
    return accepted;
  }
  void show_about_overlay() override {
    calls.push_back("show_about_overlay");
    fail_if_asked();
  }
  void hide_about_overlay() override {
    calls.push_back("hide_about_overlay");
    fail_if_asked();
  }

  std::vector<std::string> calls;
  bool fail = false;

 private:
  void fail_if_asked() const {
    if (fail) throw Error(ErrorKind::Io, "HID device not open");
  }

  RuntimeConfig& runtime_;
};

}  // namespace larkspan::testing
