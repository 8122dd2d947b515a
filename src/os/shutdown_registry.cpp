#include "os/shutdown_registry.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "os/signals.h"

namespace larkspan {

namespace {

std::array<std::atomic<Event*>, MAX_ENROLLED_BRIDGES> enrolled_requests{};
std::atomic<std::size_t> enrolled_count{0};
// Handlers between their first and last look at the slots; withdrawing waits for them.
std::atomic<int> handlers_running{0};
std::atomic<bool> interrupted{false};
std::atomic<bool> terminated{false};

static_assert(std::atomic<Event*>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "signal handlers may only touch lock-free atomics");

// The bridges end in order; then the program, whose window closes by itself after a termination
// request, is given the rest of the time to end with its own exit status before the system
// ends it.
void wait_for_orderly_end() {
  const auto started = std::chrono::steady_clock::now();
  wait_until_no_bridge_enrolled(TERMINATION_WAIT_SECONDS);
  const std::chrono::duration<double> left =
      std::chrono::duration<double>(TERMINATION_WAIT_SECONDS) - (std::chrono::steady_clock::now() - started);
  if (left.count() > 0) std::this_thread::sleep_for(std::min(left, std::chrono::duration<double>(1.0)));
}

void on_outside_stop(OutsideStop kind) noexcept { request_shutdown_from_signal(kind); }

}  // namespace

bool install_shutdown_handlers() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] { installed = install_termination_handlers(on_outside_stop, wait_for_orderly_end); });
  return installed;
}

bool enrol_for_shutdown(Event& request) {
  for (auto& slot : enrolled_requests) {
    Event* expected = nullptr;
    if (slot.compare_exchange_strong(expected, &request)) {
      enrolled_count.fetch_add(1);
      // A termination request that came before the slot was taken finds the slot, or is seen
      // here. An interrupt belongs to the runs of its moment.
      if (terminated.load()) request.set();
      return true;
    }
  }
  return false;
}

void withdraw_from_shutdown(Event& request) {
  for (auto& slot : enrolled_requests) {
    Event* expected = &request;
    if (slot.compare_exchange_strong(expected, nullptr)) {
      while (handlers_running.load() > 0) std::this_thread::yield();
      enrolled_count.fetch_sub(1);
      return;
    }
  }
}

bool request_shutdown_from_signal(OutsideStop kind) noexcept {
  handlers_running.fetch_add(1);
  (kind == OutsideStop::Termination ? terminated : interrupted).store(true);
  bool reached = false;
  for (auto& slot : enrolled_requests) {
    if (Event* request = slot.load()) {
      request->set_from_signal();
      reached = true;
    }
  }
  handlers_running.fetch_sub(1);
  return reached;
}

bool wait_until_no_bridge_enrolled(double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (enrolled_count.load() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::size_t enrolled_bridge_count() { return enrolled_count.load(); }

bool interrupt_requested() { return interrupted.load(); }

bool termination_requested() { return terminated.load(); }

bool outside_stop_ends_program(bool window_can_be_closed) {
  return termination_requested() || (!window_can_be_closed && interrupt_requested());
}

void request_termination_and_wait() {
  request_shutdown_from_signal(OutsideStop::Termination);
  wait_until_no_bridge_enrolled(TERMINATION_WAIT_SECONDS);
}

}  // namespace larkspan
