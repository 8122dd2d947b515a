/*
 * Builds the concrete lights, displays and link behind the BridgeComponents interface, so its
 * callers need not name those classes. Device and lock arrive as shared pointers and are moved on
 * into the new part. The factory holds the runtime state and the clock by reference, so both must
 * outlive it.
 */
#include "app/default_components.h"

#include "cdu/display_sender.h"
#include "cdu/led_controller.h"
#include "cdu/screen_only_display.h"
#include "psx/psx_sender.h"

namespace larkspan {

std::shared_ptr<CduLights> DefaultBridgeComponents::make_lights(std::shared_ptr<HidDevice> device,
                                                                std::shared_ptr<std::mutex> hid_lock, DestId dest) {
  return std::make_shared<PfpLedController>(std::move(device), std::move(hid_lock), dest, runtime_);
}

std::shared_ptr<CduDisplay> DefaultBridgeComponents::make_display(std::shared_ptr<HidDevice> device,
                                                                  std::shared_ptr<std::mutex> hid_lock, DestId dest) {
  auto display =
      std::make_shared<DirectHidDisplaySender>(std::move(device), std::move(hid_lock), dest, runtime_, clock_);
  // An empty listener is not installed; the display then drives its device alone.
  if (screen_listener_) display->set_screen_listener(screen_listener_);
  return display;
}

std::shared_ptr<CduDisplay> DefaultBridgeComponents::make_unitless_display() {
  // Without a listener this display would have nobody to feed, so the result is null and callers
  // must check for it.
  if (!screen_listener_) return nullptr;
  return std::make_shared<ScreenOnlyDisplay>(screen_listener_, runtime_, clock_);
}

std::shared_ptr<PsxLink> DefaultBridgeComponents::make_link(const std::string& host, long long port,
                                                            std::shared_ptr<CduDisplay> display,
                                                            std::shared_ptr<CduLights> lights, double min_interval_s,
                                                            PsxLinkContext context) {
  return std::make_shared<PsxSender>(host, port, std::move(display), std::move(lights), min_interval_s, runtime_,
                                     std::move(context), clock_);
}

}  // namespace larkspan
