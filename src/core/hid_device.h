#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace larkspan {

// Every report to and from the unit is 64 bytes long, the report id first.
inline constexpr std::size_t HID_REPORT_SIZE = 64;
// The report id of the unit's key reports.
inline constexpr std::uint8_t KEY_REPORT_ID = 1;

// One record of a HID enumeration.
struct HidDeviceInfo {
  std::string path;
  std::string product_string;
  int interface_number = -1;
  int usage_page = 0;
  int usage = 0;
  // The USB serial number as the system reports it; empty when the unit has none.
  std::string serial_number = {};
  // The USB product id (an enumeration of every product of a vendor mixes them).
  long long product_id = 0;
};

// The one handle to the unit. Callers serialise access with the bridge's HID lock; an
// implementation need not be thread-safe against itself.
class HidDevice {
 public:
  virtual ~HidDevice() = default;

  // Reads one input report of at most `max_length` bytes without waiting. Returns the
  // report's bytes, or an empty vector when no report is waiting. A failed read throws an
  // Error; after close() every read throws a DeviceNotOpenError.
  virtual std::vector<std::uint8_t> read(std::size_t max_length) = 0;

  // Writes one report whose first byte is the report id. Returns the number of bytes
  // written, 0 or less when the write failed; a failed write never throws. After close()
  // every write throws a DeviceNotOpenError.
  virtual int write(std::span<const std::uint8_t> report) = 0;

  // Switches reads to non-blocking. Throws an Error on failure (callers ignore it).
  virtual void set_nonblocking() = 0;

  // Releases the device. Idempotent; nothing touches the released device afterwards.
  virtual void close() = 0;
};

// Opening a unit refused for want of permission. `node` describes the device node, for example
// "/dev/hidraw3 (owner root:root, mode crw-------)", and `group` is the node's group.
class UnitAccessDenied final : public Error {
 public:
  UnitAccessDenied(std::string node, std::string group)
      : Error(ErrorKind::Os, "permission denied: " + node), node_(std::move(node)), group_(std::move(group)) {}
  const std::string& node() const noexcept { return node_; }
  const std::string& group() const noexcept { return group_; }

 private:
  std::string node_;
  std::string group_;
};

// Enumeration by vendor and product id, and opening by path.
class HidBackend {
 public:
  virtual ~HidBackend() = default;
  // Records in the order the system reports them; empty when none (also for ids that no USB
  // device can have, such as a product id above 0xFFFF). Product id 0 lists every product of
  // the vendor.
  virtual std::vector<HidDeviceInfo> enumerate(long long vendor_id, long long product_id) = 0;
  // Opens a device by its path; throws an Error when it cannot be opened, a UnitAccessDenied
  // when the system refuses this user.
  virtual std::shared_ptr<HidDevice> open(const std::string& path) = 0;
};

}  // namespace larkspan
