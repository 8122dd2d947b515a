#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/hid_device.h"

namespace larkspan::testing {

// An in-process stand-in for the CDU on the HID seam. It plays scripted input reports,
// records every report written, and can fail on demand: reads that throw (an unplug) and
// writes that report 0 bytes. Thread-safe: the test thread scripts it while the bridge and
// the PSX link's threads read and write.
//
// An unplug powers the unit down as a real one: plugged back, it starts afresh (its display,
// if attached, forgets its fonts, its color set-up and whatever command or screen it was in
// the middle of), and the handles opened before stay dead. Used as a HidDevice itself, the
// unit is one handle that never goes stale, for tests of one part on one unit; a bridge opens
// handles through VirtualHidBackend.
class VirtualUnit final : public HidDevice, public std::enable_shared_from_this<VirtualUnit> {
 public:
  // HidDevice
  std::vector<std::uint8_t> read(std::size_t max_length) override;
  int write(std::span<const std::uint8_t> report) override;
  void set_nonblocking() override;
  void close() override;

  // A handle of the unit as it is powered now; after an unplug its reads throw and its writes
  // report 0 bytes for good.
  std::shared_ptr<HidDevice> open_handle();

  // Queues an input report for a later read.
  void push_input(std::vector<std::uint8_t> report);
  // Number of queued input reports not read yet.
  std::size_t pending_input() const;
  // From now on every read throws, as after an unplug.
  void fail_reads(bool fail = true);
  // From now on every write reports 0 bytes (and records nothing).
  void fail_writes(bool fail = true);
  // Fails only the next `count` writes.
  void fail_next_writes(int count);
  // Accepts `count` more writes, then fails the one after them (a transient failure: the unit
  // stays plugged in and takes the writes after it).
  void fail_one_write_after(std::size_t count);
  // Disarms what fail_next_writes(), fail_one_write_after() and unplug_after_writes() have
  // armed and not done yet.
  void disarm_failures();
  // Unplugs the unit: reads throw, writes report 0 bytes, and the backend no longer lists it.
  void unplug();
  // Unplugs the unit once `count` more writes have been accepted (0: leaves it plugged).
  void unplug_after_writes(std::size_t count);
  // Plugs it back, powered up anew: listed again, open to new handles. Nothing when it is
  // plugged in already. A pending unplug_after_writes() stays armed.
  void plug_in();
  bool plugged() const;

  std::vector<std::vector<std::uint8_t>> written() const;
  std::size_t written_count() const;
  void clear_written();
  // Waits until at least `count` reports have been written; false on time-out.
  bool wait_for_written(std::size_t count, double timeout_seconds) const;
  // Waits until `predicate(written())` holds; false on time-out.
  bool wait_until(const std::function<bool(const std::vector<std::vector<std::uint8_t>>&)>& predicate,
                  double timeout_seconds) const;
  // Closed itself, or every handle opened so far closed again.
  bool closed() const;
  std::size_t read_count() const;
  // Every write() call, accepted or not, and after close() too.
  std::size_t write_attempts() const;
  bool nonblocking() const;

  // Called with every report accepted by write(), under the unit's lock.
  void set_write_observer(std::function<void(const std::vector<std::uint8_t>&)> observer);
  // Called on every plug-in, under the unit's lock.
  void set_power_up_observer(std::function<void()> observer);
  // Every write, through a handle or the unit itself, takes this long in real time first, as on
  // a real unit (a full-speed USB device takes about 1 ms per report); 0 by default.
  void set_write_time(double seconds);

 private:
  class Handle;

  // A read or write through a handle opened in power-up `power_up` (closed or not), or through
  // the unit itself (no power-up: never stale).
  std::vector<std::uint8_t> read_as(std::optional<std::size_t> power_up, bool handle_closed, std::size_t max_length);
  int write_as(std::optional<std::size_t> power_up, bool handle_closed, std::span<const std::uint8_t> report);
  bool dead_unlocked(std::optional<std::size_t> power_up) const {
    return !plugged_ || (power_up && *power_up != power_ups_);
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<std::vector<std::uint8_t>> input_;
  std::vector<std::vector<std::uint8_t>> written_;
  std::function<void(const std::vector<std::uint8_t>&)> observer_;
  std::function<void()> power_up_observer_;
  bool plugged_ = true;
  std::size_t power_ups_ = 0;
  std::size_t unplug_after_ = 0;
  std::size_t fail_one_after_ = 0;
  bool fail_one_armed_ = false;
  bool fail_reads_ = false;
  bool fail_writes_ = false;
  int fail_next_writes_ = 0;
  bool closed_ = false;
  std::size_t handles_opened_ = 0;
  std::size_t handles_open_ = 0;
  bool nonblocking_ = false;
  std::size_t reads_ = 0;
  std::size_t write_attempts_ = 0;
  std::atomic<double> write_time_{0.0};
};

// A HID backend that lists the given records and opens a new handle of one virtual unit for
// each of them while it is plugged in. The fields
// are set before a bridge runs; while it runs, `present`, move_to() and opened() are safe.
class VirtualHidBackend final : public HidBackend {
 public:
  explicit VirtualHidBackend(std::shared_ptr<VirtualUnit> unit = std::make_shared<VirtualUnit>());

  std::vector<HidDeviceInfo> enumerate(long long vendor_id, long long product_id) override;
  std::shared_ptr<HidDevice> open(const std::string& path) override;

  // The unit now answers at another device path (as after a replug into another port).
  void move_to(const std::string& path);
  // The paths opened so far.
  std::vector<std::string> opened() const;

  // The unit answers to these ids (default 0x4098/0xBB37) while it is plugged in, and to product
  // id 0 (every product of the vendor); `present` false hides it.
  long long vendor_id = 0x4098;
  long long product_id = 0xBB37;
  std::atomic<bool> present{true};
  bool fail_open = false;
  // Thrown by open() as the system backend does when the user may not open the node.
  std::optional<UnitAccessDenied> deny_access;
  std::vector<HidDeviceInfo> records{{"virtual://cdu", "PFP-7 CDU", 0, 0xFF00, 1}};
  std::shared_ptr<VirtualUnit> unit;
  std::vector<std::string> opened_paths;

 private:
  mutable std::mutex mutex_;
};

}  // namespace larkspan::testing
