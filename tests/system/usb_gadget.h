#pragma once

#include <filesystem>
#include <string>

namespace larkspan::system {

// A USB gadget made by tests/system/make-gadget, plugged and unplugged by binding it to its
// USB device controller (a port of dummy_hcd) and unbinding it.
class UsbGadget {
 public:
  // `configfs_dir`: /sys/kernel/config/usb_gadget/NAME; `controller`: e.g. dummy_udc.0.
  UsbGadget(std::filesystem::path configfs_dir, std::string controller);

  void unplug() const;
  void plug() const;
  bool plugged() const;
  // The host's hidraw node whose HID_ID names this vendor and product ("" while there is none).
  static std::string hidraw_node(unsigned vendor_id, unsigned product_id);
  // Waits until hidraw_node() is present (true) or absent (false) as asked.
  static bool wait_for_hidraw(unsigned vendor_id, unsigned product_id, bool present, double timeout_seconds);

 private:
  std::filesystem::path dir_;
  std::string controller_;
};

}  // namespace larkspan::system
