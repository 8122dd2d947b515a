/*
 * Binds and unbinds a configfs gadget by writing its UDC attribute, and looks for the matching
 * hidraw node on the host side through sysfs. plug() and unplug() return once the write is done,
 * while the node comes and goes later, so a caller follows them with wait_for_hidraw().
 */
#include "usb_gadget.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace larkspan::system {

namespace {

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path);
  // Flushed before the check: a write that failed later, in the stream's destructor, would go
  // unnoticed.
  out << text << std::flush;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

UsbGadget::UsbGadget(std::filesystem::path configfs_dir, std::string controller)
    : dir_(std::move(configfs_dir)), controller_(std::move(controller)) {}

// Unbinding (rather than toggling soft_connect) is what lets the next bind enumerate cleanly.
void UsbGadget::unplug() const { write_text(dir_ / "UDC", "\n"); }

void UsbGadget::plug() const { write_text(dir_ / "UDC", controller_); }

bool UsbGadget::plugged() const {
  std::ifstream in(dir_ / "UDC");
  std::string name;
  std::getline(in, name);
  return !name.empty();
}

std::string UsbGadget::hidraw_node(unsigned vendor_id, unsigned product_id) {
  char wanted[64];
  // The whole line must match, so padding and upper case count: 0x12AB and 0x7 give
  // HID_ID=0003:000012AB:00000007.
  std::snprintf(wanted, sizeof wanted, "HID_ID=0003:%08X:%08X", vendor_id, product_id);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/hidraw", error)) {
    std::ifstream uevent(entry.path() / "device" / "uevent");
    std::string line;
    while (std::getline(uevent, line)) {
      if (line == wanted) return "/dev/" + entry.path().filename().string();
    }
  }
  return "";
}

bool UsbGadget::wait_for_hidraw(unsigned vendor_id, unsigned product_id, bool present, double timeout_seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  // Loops while the node's state is the opposite of the one asked for. The state is checked before
  // the deadline, so a zero timeout still gets one look.
  while ((hidraw_node(vendor_id, product_id).empty()) == present) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace larkspan::system
