#pragma once

#include "core/bridge_ports.h"
#include "core/clock.h"
#include "core/runtime_config.h"
#include "core/screen_page.h"

namespace larkspan {

// The real parts: PfpLedController, DirectHidDisplaySender and PsxSender, all on one bridge's
// runtime state. With a screen listener every display it makes hands it each page drawn (the
// window's screen view), and it can make a display without a unit that feeds the listener only.
class DefaultBridgeComponents final : public BridgeComponents {
 public:
  DefaultBridgeComponents(RuntimeConfig& runtime, const Clock& clock, ScreenListener screen_listener = {})
      : runtime_(runtime), clock_(clock), screen_listener_(std::move(screen_listener)) {}

  std::shared_ptr<CduLights> make_lights(std::shared_ptr<HidDevice> device, std::shared_ptr<std::mutex> hid_lock,
                                         DestId dest) override;
  std::shared_ptr<CduDisplay> make_display(std::shared_ptr<HidDevice> device, std::shared_ptr<std::mutex> hid_lock,
                                           DestId dest) override;
  std::shared_ptr<CduDisplay> make_unitless_display() override;
  std::shared_ptr<PsxLink> make_link(const std::string& host, long long port, std::shared_ptr<CduDisplay> display,
                                     std::shared_ptr<CduLights> lights, double min_interval_s,
                                     PsxLinkContext context) override;

 private:
  RuntimeConfig& runtime_;
  const Clock& clock_;
  const ScreenListener screen_listener_;
};

}  // namespace larkspan
