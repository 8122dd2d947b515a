/*
 * Reads the host's output reports from a gadget node on a background thread and keeps them, raw
 * and decoded, for a test thread to query. open() starts the reader, which passes each report to
 * record(); close() stops and joins it, so the node can be opened again. Records carry over from
 * one open() to the next, so a caller interested in new reports only has to note the count first.
 * One mutex guards the records and gone_, and a condition variable wakes wait_until().
 */
#include "unit_emulator.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace larkspan::system {

namespace {

constexpr std::size_t LIGHT_MESSAGE_SIZE = 14;
constexpr std::size_t MAX_REPORT = 64;
// Also bounds how long an idle reader takes to notice stop_, and so how long close() waits for it.
constexpr int POLL_MS = 20;

}  // namespace

UnitEmulator::UnitEmulator(std::string node) : node_(std::move(node)) {}

UnitEmulator::~UnitEmulator() { close(); }

bool UnitEmulator::open(double timeout_seconds) {
  close();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  int fd = -1;
  while ((fd = ::open(node_.c_str(), O_RDWR | O_CLOEXEC)) < 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    // Cleared before the reader starts, so a loss the new reader sees is not overwritten.
    std::lock_guard guard(mutex_);
    gone_ = false;
  }
  fd_ = fd;
  stop_ = false;
  reader_ = std::thread([this, fd] { read_loop(fd); });
  return true;
}

void UnitEmulator::close() {
  stop_ = true;
  // Join before closing the descriptor, or the reader could poll a closed or reused number.
  if (reader_.joinable()) reader_.join();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool UnitEmulator::gone() const {
  std::lock_guard guard(mutex_);
  return gone_;
}

void UnitEmulator::read_loop(int fd) {
  std::vector<std::uint8_t> buffer(MAX_REPORT);
  while (!stop_) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, POLL_MS);
    bool lost = false;
    if (ready > 0 && (p.revents & POLLIN) != 0) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n > 0) {
        record(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n));
        continue;
      }
      // End of file or a lasting error means loss; an interrupted or empty read is simply tried
      // again.
      lost = n == 0 || (errno != EINTR && errno != EAGAIN);
    } else if (ready > 0) {
      lost = true;  // POLLERR or POLLHUP
    } else if (ready == 0) {
      // An unbound gadget's node disappears; a read may simply never return.
      lost = ::access(node_.c_str(), F_OK) != 0;
    }
    if (lost) {
      std::lock_guard guard(mutex_);
      gone_ = true;
      changed_.notify_all();
      return;
    }
  }
}

void UnitEmulator::record(const std::vector<std::uint8_t>& report) {
  const auto now = std::chrono::steady_clock::now();
  const int screens_before = display_.screens_received();
  display_.feed(report);
  std::lock_guard guard(mutex_);
  // A count changed by feed() means this report completed a screen.
  if (display_.screens_received() != screens_before) screen_times_.push_back(now);
  // The size test keeps bytes 7 (type) and 8 (value) in range: 01 B4 there stores 180 for light 1.
  if (report.size() == LIGHT_MESSAGE_SIZE && report[0] == 0x02) {
    lights_[report[7]] = report[8];
    light_history_.emplace_back(report[7], report[8]);
  }
  reports_.push_back({now, report});
  changed_.notify_all();
}

SteadyTime UnitEmulator::send(const std::vector<std::uint8_t>& report) {
  const auto at = std::chrono::steady_clock::now();
  const ssize_t n = ::write(fd_, report.data(), report.size());
  if (n != static_cast<ssize_t>(report.size())) {
    throw std::runtime_error("write to " + node_ + " failed: " + std::strerror(errno));
  }
  return at;
}

std::vector<ReadReport> UnitEmulator::reports() const {
  std::lock_guard guard(mutex_);
  return reports_;
}

std::size_t UnitEmulator::report_count() const {
  std::lock_guard guard(mutex_);
  return reports_.size();
}

bool UnitEmulator::wait_until(const std::function<bool()>& condition, double timeout_seconds) const {
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(timeout_seconds));
  std::unique_lock lock(mutex_);
  while (true) {
    // Conditions call getters such as gone() that take this same non-recursive mutex, so holding
    // it here would deadlock.
    lock.unlock();
    const bool done = condition();
    lock.lock();
    if (done) return true;
    // Conditions may also depend on the stand-in or the clock: look again at least every 10 ms.
    const auto next = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
    if (changed_.wait_until(lock, next) == std::cv_status::timeout && std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      // One last test at the deadline catches a change made during the final wait.
      return condition();
    }
  }
}

std::vector<SteadyTime> UnitEmulator::screen_times() const {
  std::lock_guard guard(mutex_);
  return screen_times_;
}

std::map<int, int> UnitEmulator::lights() const {
  std::lock_guard guard(mutex_);
  return lights_;
}

std::vector<std::pair<int, int>> UnitEmulator::light_history() const {
  std::lock_guard guard(mutex_);
  return light_history_;
}

}  // namespace larkspan::system
