// The registry through which the interrupt and termination handlers reach the bridges.
#include "os/shutdown_registry.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

namespace larkspan::testing {
namespace {

TEST(ShutdownRegistryTest, EnrolsUpToItsSizeAndWithdrawsEachRequest) {
  std::array<Event, MAX_ENROLLED_BRIDGES + 1> requests;
  for (std::size_t i = 0; i < MAX_ENROLLED_BRIDGES; ++i) EXPECT_TRUE(enrol_for_shutdown(requests[i])) << i;
  EXPECT_EQ(enrolled_bridge_count(), MAX_ENROLLED_BRIDGES);
  EXPECT_FALSE(enrol_for_shutdown(requests.back())) << "a full registry refuses";

  withdraw_from_shutdown(requests.back());  // never enrolled: nothing changes
  EXPECT_EQ(enrolled_bridge_count(), MAX_ENROLLED_BRIDGES);
  withdraw_from_shutdown(requests[3]);
  EXPECT_TRUE(enrol_for_shutdown(requests.back())) << "a withdrawn slot is free again";
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (i != 3) withdraw_from_shutdown(requests[i]);
  }
  EXPECT_EQ(enrolled_bridge_count(), 0u);
  for (const Event& request : requests) EXPECT_FALSE(request.is_set());
}

TEST(ShutdownRegistryTest, WaitingForTheBridgesEndsWhenTheLastWithdrawsOrAtItsBound) {
  Event request;
  ASSERT_TRUE(enrol_for_shutdown(request));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(wait_until_no_bridge_enrolled(0.1));
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(100));

  auto waiting = std::async(std::launch::async, [] { return wait_until_no_bridge_enrolled(5.0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  withdraw_from_shutdown(request);
  EXPECT_TRUE(waiting.get());
}

// An interrupt reaches every run enrolled at its moment, none that has withdrawn and none that
// enrols later; a termination request reaches every enrolled one and every later one too. A
// termination is never forgotten, so it runs in a child process. 0 when all of that holds.
int request_run() {
  Event first;
  Event second;
  Event gone;
  if (!enrol_for_shutdown(first) || !enrol_for_shutdown(gone) || !enrol_for_shutdown(second)) return 1;
  withdraw_from_shutdown(gone);
  if (!request_shutdown_from_signal(OutsideStop::Interrupt)) return 5;
  if (!first.is_set() || !second.is_set()) return 2;
  if (gone.is_set()) return 3;
  Event after_interrupt;
  if (!enrol_for_shutdown(after_interrupt) || after_interrupt.is_set()) return 4;
  if (!interrupt_requested() || termination_requested()) return 7;

  if (!request_shutdown_from_signal(OutsideStop::Termination) || !after_interrupt.is_set()) return 8;
  Event after_termination;
  if (!enrol_for_shutdown(after_termination) || !after_termination.is_set()) return 9;
  if (!termination_requested() || !outside_stop_ends_program(true)) return 10;
  for (Event* request : {&first, &second, &after_interrupt, &after_termination}) withdraw_from_shutdown(*request);
  if (request_shutdown_from_signal()) return 6;  // no run took it
  return 0;
}

TEST(ShutdownRegistryDeathTest, AnInterruptReachesTheRunsOfItsMomentATerminationAlsoLaterOnes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(request_run()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace larkspan::testing
