/*
 * Plays one HID device in memory: reads hand out queued input reports, accepted writes are
 * recorded, and tests wait on that record. Calls on the unit itself and calls through a handle
 * meet in read_as() and write_as(), told apart by whether a power-up number is passed. The unit's
 * mutex guards the queue, the record, the counters and the failure switches; the write time is
 * atomic because it is read before the lock is taken. Plugging back in raises the power-up count,
 * which leaves older handles dead. The backend has a mutex of its own and takes it before the
 * unit's.
 */
#include "support/virtual_unit.h"

#include <chrono>
#include <thread>

#include "core/error.h"

namespace larkspan::testing {

// One opening of the unit, bound to the power-up it was opened in.
class VirtualUnit::Handle final : public HidDevice {
 public:
  Handle(std::shared_ptr<VirtualUnit> unit, std::size_t power_up) : unit_(std::move(unit)), power_up_(power_up) {}
  ~Handle() override { close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  std::vector<std::uint8_t> read(std::size_t max_length) override {
    return unit_->read_as(power_up_, closed_, max_length);
  }
  int write(std::span<const std::uint8_t> report) override { return unit_->write_as(power_up_, closed_, report); }
  void set_nonblocking() override { unit_->set_nonblocking(); }
  void close() override {
    // The exchange lets only the first close count: an explicit close() followed by the destructor
    // lowers handles_open_ once. A second decrement could wrap the unsigned counter.
    if (closed_.exchange(true)) return;
    std::lock_guard guard(unit_->mutex_);
    --unit_->handles_open_;
    unit_->changed_.notify_all();
  }

 private:
  // Shared ownership: the unit outlives every handle that still points to it.
  const std::shared_ptr<VirtualUnit> unit_;
  const std::size_t power_up_;
  std::atomic<bool> closed_{false};
};

// Without a power-up number the `false` is ignored; read_as() looks at the unit's own closed_
// instead.
std::vector<std::uint8_t> VirtualUnit::read(std::size_t max_length) { return read_as(std::nullopt, false, max_length); }

int VirtualUnit::write(std::span<const std::uint8_t> report) { return write_as(std::nullopt, false, report); }

std::vector<std::uint8_t> VirtualUnit::read_as(std::optional<std::size_t> power_up, bool handle_closed,
                                               std::size_t max_length) {
  std::lock_guard guard(mutex_);
  // Tests whether a number was passed, not its value, so a handle from power-up 0 is still judged
  // by its own flag. Closing the unit itself does not close its handles.
  if (power_up ? handle_closed : closed_) throw DeviceNotOpenError();
  ++reads_;
  // Thrown before the queue is touched, so queued reports survive a failed read.
  if (fail_reads_ || dead_unlocked(power_up)) throw Error(ErrorKind::Io, "read error: device disconnected");
  // An empty queue gives an empty report at once, whether or not set_nonblocking() was called.
  if (input_.empty()) return {};
  std::vector<std::uint8_t> report = std::move(input_.front());
  input_.pop_front();
  // The excess is dropped, not kept for the next read: a 64-byte report read with a limit of 17
  // loses 47 bytes.
  if (report.size() > max_length) report.resize(max_length);
  changed_.notify_all();
  return report;
}

int VirtualUnit::write_as(std::optional<std::size_t> power_up, bool handle_closed,
                          std::span<const std::uint8_t> report) {
  // The time the report takes on the wire; the unit's lock is free meanwhile.
  if (const double seconds = write_time_.load(); seconds > 0) {
    // Exactly the time asked: a sleep alone overshoots by the timer's slack, tens of
    // microseconds a write, a large share of a 0.2 ms write. So sleep short of the end and
    // wait out the rest.
    using namespace std::chrono;
    const auto until = steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(seconds));
    constexpr auto SLEEP_SLACK = microseconds(500);
    // With 0.5 ms of slack only writes over 1 ms sleep: 3 ms sleeps for about 2.5 ms and yields
    // through the rest, while 0.2 ms only yields.
    if (seconds > 2 * duration<double>(SLEEP_SLACK).count()) std::this_thread::sleep_until(until - SLEEP_SLACK);
    while (steady_clock::now() < until) std::this_thread::yield();
  }
  // Taken after the wire time, so an unplug or close during the wait already decides this write.
  std::lock_guard guard(mutex_);
  ++write_attempts_;
  if (power_up ? handle_closed : closed_) throw DeviceNotOpenError();
  // Returns ahead of the armed counters, so writes failed here do not use them up.
  if (fail_writes_ || dead_unlocked(power_up)) return 0;
  if (fail_next_writes_ > 0) {
    --fail_next_writes_;
    return 0;
  }
  // The count is compared before it is lowered: armed with 2, writes see 2, 1 and 0, and the third
  // fails. The flag is tested first, so the counter stands still while disarmed.
  if (fail_one_armed_ && fail_one_after_-- == 0) {
    fail_one_armed_ = false;
    return 0;
  }
  written_.emplace_back(report.begin(), report.end());
  // Runs with the mutex held, so an observer that calls a locking method of this unit would
  // deadlock.
  if (observer_) observer_(written_.back());
  // The write that reaches zero is itself recorded and reported as accepted; the next one finds
  // the unit unplugged.
  if (unplug_after_ > 0 && --unplug_after_ == 0) plugged_ = false;
  changed_.notify_all();
  return static_cast<int>(report.size());
}

void VirtualUnit::set_write_time(double seconds) { write_time_.store(seconds); }

std::shared_ptr<HidDevice> VirtualUnit::open_handle() {
  std::lock_guard guard(mutex_);
  ++handles_opened_;
  ++handles_open_;
  // shared_from_this() needs the unit to be owned by a shared_ptr already; otherwise it throws
  // std::bad_weak_ptr.
  return std::make_shared<Handle>(shared_from_this(), power_ups_);
}

void VirtualUnit::set_nonblocking() {
  std::lock_guard guard(mutex_);
  nonblocking_ = true;
}

void VirtualUnit::close() {
  std::lock_guard guard(mutex_);
  closed_ = true;
  changed_.notify_all();
}

void VirtualUnit::push_input(std::vector<std::uint8_t> report) {
  std::lock_guard guard(mutex_);
  input_.push_back(std::move(report));
}

std::size_t VirtualUnit::pending_input() const {
  std::lock_guard guard(mutex_);
  return input_.size();
}

void VirtualUnit::fail_reads(bool fail) {
  std::lock_guard guard(mutex_);
  fail_reads_ = fail;
}

void VirtualUnit::fail_writes(bool fail) {
  std::lock_guard guard(mutex_);
  fail_writes_ = fail;
}

void VirtualUnit::fail_next_writes(int count) {
  std::lock_guard guard(mutex_);
  fail_next_writes_ = count;
}

void VirtualUnit::fail_one_write_after(std::size_t count) {
  std::lock_guard guard(mutex_);
  fail_one_after_ = count;
  fail_one_armed_ = true;
}

void VirtualUnit::disarm_failures() {
  std::lock_guard guard(mutex_);
  // fail_reads_ and fail_writes_ are left alone; they last until switched back.
  fail_next_writes_ = 0;
  fail_one_armed_ = false;
  unplug_after_ = 0;
}

void VirtualUnit::unplug() {
  std::lock_guard guard(mutex_);
  plugged_ = false;
}

void VirtualUnit::unplug_after_writes(std::size_t count) {
  std::lock_guard guard(mutex_);
  unplug_after_ = count;
}

void VirtualUnit::plug_in() {
  std::lock_guard guard(mutex_);
  // Raising the count on a unit still plugged in would kill its live handles.
  if (plugged_) return;
  plugged_ = true;
  ++power_ups_;
  if (power_up_observer_) power_up_observer_();
  changed_.notify_all();
}

bool VirtualUnit::plugged() const {
  std::lock_guard guard(mutex_);
  return plugged_;
}

// Returns a copy, so a caller can walk it while other threads go on writing.
std::vector<std::vector<std::uint8_t>> VirtualUnit::written() const {
  std::lock_guard guard(mutex_);
  return written_;
}

std::size_t VirtualUnit::written_count() const {
  std::lock_guard guard(mutex_);
  return written_.size();
}

void VirtualUnit::clear_written() {
  std::lock_guard guard(mutex_);
  written_.clear();
}

bool VirtualUnit::wait_for_written(std::size_t count, double timeout_seconds) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(timeout_seconds),
                           [&] { return written_.size() >= count; });
}

// The predicate is tested at once and again after each notification, with the mutex held, so it
// must use its argument and not call the unit.
bool VirtualUnit::wait_until(const std::function<bool(const std::vector<std::vector<std::uint8_t>>&)>& predicate,
                             double timeout_seconds) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(timeout_seconds), [&] { return predicate(written_); });
}

bool VirtualUnit::closed() const {
  std::lock_guard guard(mutex_);
  // The first count keeps a unit that was never opened from passing as closed.
  return closed_ || (handles_opened_ > 0 && handles_open_ == 0);
}

std::size_t VirtualUnit::read_count() const {
  std::lock_guard guard(mutex_);
  return reads_;
}

std::size_t VirtualUnit::write_attempts() const {
  std::lock_guard guard(mutex_);
  return write_attempts_;
}

bool VirtualUnit::nonblocking() const {
  std::lock_guard guard(mutex_);
  return nonblocking_;
}

void VirtualUnit::set_write_observer(std::function<void(const std::vector<std::uint8_t>&)> observer) {
  std::lock_guard guard(mutex_);
  observer_ = std::move(observer);
}

void VirtualUnit::set_power_up_observer(std::function<void()> observer) {
  std::lock_guard guard(mutex_);
  power_up_observer_ = std::move(observer);
}

VirtualHidBackend::VirtualHidBackend(std::shared_ptr<VirtualUnit> u) : unit(std::move(u)) {}

std::vector<HidDeviceInfo> VirtualHidBackend::enumerate(long long vid, long long pid) {
  std::lock_guard guard(mutex_);
  if (!present || !unit->plugged() || vid != vendor_id || (pid != 0 && pid != product_id)) return {};
  // Changes a copy, so `records` keeps the ids it was set up with.
  std::vector<HidDeviceInfo> listed = records;
  for (HidDeviceInfo& record : listed) record.product_id = product_id;
  return listed;
}

std::shared_ptr<HidDevice> VirtualHidBackend::open(const std::string& path) {
  std::lock_guard guard(mutex_);
  // Noted before the checks, so refused opens show up in opened() too.
  opened_paths.push_back(path);
  if (deny_access) throw *deny_access;
  if (fail_open) throw Error(ErrorKind::Os, "open failed: permission denied");
  // Pulled out since it was listed.
  if (!unit->plugged()) throw Error(ErrorKind::Os, "open failed: no such device");
  return unit->open_handle();
}

void VirtualHidBackend::move_to(const std::string& path) {
  std::lock_guard guard(mutex_);
  for (auto& record : records) record.path = path;
}

std::vector<std::string> VirtualHidBackend::opened() const {
  std::lock_guard guard(mutex_);
  return opened_paths;
}

}  // namespace larkspan::testing
