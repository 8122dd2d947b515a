#include "hid/hidapi_backend.h"

#include <hidapi.h>

#include <cwchar>
#include <mutex>

#include "core/error.h"
#include "core/hid_device.h"
#include "core/utf8.h"
#include "os/unit_access.h"

namespace larkspan {

namespace {

// hidapi's strings are wchar_t: UTF-32 on Linux and macOS, UTF-16 on Windows, where a
// character outside the Basic Multilingual Plane arrives as a surrogate pair.
std::string narrow(const wchar_t* text) {
  std::string out;
  if (text == nullptr) return out;
  for (; *text != L'\0'; ++text) {
    auto unit = static_cast<char32_t>(*text);
    const auto next = static_cast<char32_t>(text[1]);
    if (unit >= 0xD800 && unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      unit = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
      ++text;
    }
    out += utf8_encode(unit);
  }
  return out;
}

std::string last_error(hid_device* device) {
  const std::string text = narrow(hid_error(device));
  return text.empty() ? "unknown hidapi error" : text;
}

class HidapiDevice final : public HidDevice {
 public:
  explicit HidapiDevice(hid_device* handle) : handle_(handle) {}
  ~HidapiDevice() override { close(); }

  std::vector<std::uint8_t> read(std::size_t max_length) override {
    require_open();
    std::vector<std::uint8_t> buffer(max_length);
    const int n = hid_read(handle_, buffer.data(), buffer.size());
    if (n < 0) throw Error(ErrorKind::Io, "read error: " + last_error(handle_));
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
  }

  int write(std::span<const std::uint8_t> report) override {
    require_open();
    return hid_write(handle_, report.data(), report.size());
  }

  void set_nonblocking() override {
    require_open();
    if (hid_set_nonblocking(handle_, 1) != 0) throw Error(ErrorKind::Io, last_error(handle_));
  }

  void close() override {
    if (handle_ != nullptr) {
      hid_close(handle_);
      handle_ = nullptr;
    }
  }

 private:
  void require_open() const {
    if (handle_ == nullptr) throw DeviceNotOpenError();
  }

  hid_device* handle_;
};

class HidapiBackend final : public HidBackend {
 public:
  std::vector<HidDeviceInfo> enumerate(long long vendor_id, long long product_id) override {
    std::vector<HidDeviceInfo> records;
    if (vendor_id < 0 || vendor_id > 0xFFFF || product_id < 0 || product_id > 0xFFFF) return records;
    ensure_init();
    const std::lock_guard guard(calls_lock_);
    hid_device_info* list =
        hid_enumerate(static_cast<unsigned short>(vendor_id), static_cast<unsigned short>(product_id));
    for (hid_device_info* it = list; it != nullptr; it = it->next) {
      records.push_back({it->path != nullptr ? it->path : "", narrow(it->product_string), it->interface_number,
                         it->usage_page, it->usage, narrow(it->serial_number), it->product_id});
    }
    hid_free_enumeration(list);
    return records;
  }

  std::shared_ptr<HidDevice> open(const std::string& path) override {
    ensure_init();
    const std::lock_guard guard(calls_lock_);
    hid_device* handle = hid_open_path(path.c_str());
    if (handle == nullptr) {
      // Said apart, with the node's owner and mode, since the fix is the system's, not ours.
      if (const auto node = denied_device_node(path)) throw UnitAccessDenied(node->description, node->group);
      throw Error(ErrorKind::Os, "open failed: " + last_error(nullptr));
    }
    return std::make_shared<HidapiDevice>(handle);
  }

 private:
  void ensure_init() {
    std::call_once(init_once_, [] { hid_init(); });
  }
  std::once_flag init_once_;
  // The settings dialog lists the units on the main thread while the bridge thread may search
  // or open one; hidapi's enumeration and opening are not safe against each other on every
  // system (macOS shares one device manager), so they take turns.
  std::mutex calls_lock_;
};

}  // namespace

HidBackend& system_hid_backend() {
  static HidapiBackend backend;
  return backend;
}

}  // namespace larkspan
