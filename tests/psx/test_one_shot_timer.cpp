/*
 * Checks that a delayed action runs once when its time comes, and that cancelling or destroying
 * the timer first keeps it from running. Tests on the real clock poll finished() within a generous
 * bound; the fake-clock test moves time by hand. The action runs on the timer's own thread, so
 * what it writes for the test to read is atomic.
 */
#include "psx/one_shot_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "psx_test_parts.h"

namespace larkspan::testing {
namespace {

TEST(OneShotTimerTest, FiresOnceAfterItsDelay) {
  std::atomic<int> runs{0};
  std::atomic<long long> fired_at{0};
  const auto start = std::chrono::steady_clock::now();
  OneShotTimer timer(
      0.05,
      [&] {
        fired_at = (std::chrono::steady_clock::now() - start).count();
        ++runs;
      },
      steady_clock());
  ASSERT_TRUE(eventually([&] { return timer.finished(); }, 2.0));
  EXPECT_EQ(runs.load(), 1);
  EXPECT_TRUE(timer.fired());
  EXPECT_GE(std::chrono::steady_clock::duration(fired_at.load()), std::chrono::milliseconds(49));
  // The second join() must return quietly; a bare std::thread would throw when joined twice.
  timer.join();
  timer.join();
}

TEST(OneShotTimerTest, OnAFakeClockFiresWhenTheClockReachesTheDeadlineTakenAtConstruction) {
  FakeClock clock;
  std::atomic<int> runs{0};
  OneShotTimer timer(
      1.0, [&] { ++runs; }, clock);
  // Were the deadline taken only when the thread first looks, after this advance, it would be 1.5
  // and the second step to 1.0 would never fire it.
  clock.advance(0.5);  // maybe before the timer's thread has looked at the clock at all
  EXPECT_FALSE(eventually([&] { return timer.finished(); }, 0.05));
  clock.advance(0.5);
  ASSERT_TRUE(eventually([&] { return timer.finished(); }, 2.0));
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(clock.waiting(), 0u);
}

TEST(OneShotTimerTest, CancelBeforeFiringKeepsTheActionFromRunning) {
  std::atomic<int> runs{0};
  OneShotTimer timer(
      0.05, [&] { ++runs; }, steady_clock());
  timer.cancel();
  timer.join();
  EXPECT_TRUE(timer.finished());
  EXPECT_FALSE(timer.fired());
  // Twice the delay, so a timer that ignored the cancel would have run by now.
  sleep_ms(100);
  EXPECT_EQ(runs.load(), 0);
}

TEST(OneShotTimerTest, AnActionUnderWayRunsToItsEndWhenCancelled) {
  std::atomic<bool> started{false};
  std::atomic<bool> completed{false};
  OneShotTimer timer(
      0,
      [&] {
        started = true;
        sleep_ms(100);
        completed = true;
      },
      steady_clock());
  ASSERT_TRUE(eventually([&] { return started.load(); }, 2.0));
  timer.cancel();
  timer.join();
  EXPECT_TRUE(completed.load());
}

TEST(OneShotTimerTest, AFailingActionEndsOnlyThatRun) {
  {
    // An exception that left the thread's function would end the whole process through
    // std::terminate, so reaching finished() shows it was caught.
    OneShotTimer timer(
        0, [] { throw std::runtime_error("lost frame"); }, steady_clock());
    ASSERT_TRUE(eventually([&] { return timer.finished(); }, 2.0));
  }
  std::atomic<bool> ran{false};
  {
    OneShotTimer destroyed_early(
        5.0, [&] { ran = true; }, steady_clock());
  }
  EXPECT_FALSE(ran.load()) << "destruction cancels and joins";
}

}  // namespace
}  // namespace larkspan::testing
