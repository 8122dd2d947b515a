/*
 * Holds a SerialWorker to its contract from the test thread: tasks run one at a time in posting
 * order, closing drops the ones still waiting, and a keyed task is dropped while its key already
 * waits. Tasks write to locals captured by reference, under a mutex or as atomics, and the test
 * polls busy() or a counter before reading them. Where the queue itself is checked, the first task
 * blocks on an Event so that later posts have to wait.
 */
#include "psx/serial_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/event.h"
#include "psx_test_parts.h"

namespace larkspan::testing {
namespace {

TEST(SerialWorkerTest, RunsTasksInOrderOneAtATimeAndCarriesOnAfterAFailure) {
  SerialWorker worker;
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<int> overlapped{0};
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(worker.post([&, i] {
      // fetch_add returns the value before the increment, so anything but 0 means another task was
      // still between its increment and its decrement.
      if (running.fetch_add(1) != 0) ++overlapped;
      sleep_ms(1);
      {
        std::lock_guard lock(mutex);
        order.push_back(i);
      }
      --running;
      // Thrown after the decrement; a throw before it would leave running at 1, and tasks 4 to 19
      // would all count as overlapped.
      if (i == 3) throw std::runtime_error("task failed");
    }));
  }
  ASSERT_TRUE(eventually([&] { return !worker.busy(); }, 5.0));
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(overlapped.load(), 0);
}

TEST(SerialWorkerTest, CloseDropsTasksNotBegunAndLetsTheOneUnderWayEnd) {
  SerialWorker worker;
  Event release;
  std::atomic<int> first{0};
  std::atomic<int> later{0};
  // Posted while idle: begun at once, so the close right after does not drop it.
  ASSERT_TRUE(worker.post([&] {
    release.wait_for(5.0, steady_clock());
    ++first;
  }));
  ASSERT_TRUE(worker.post([&] { ++later; }));
  ASSERT_TRUE(worker.post([&] { ++later; }));
  EXPECT_EQ(worker.waiting(), 2u);
  worker.close();
  EXPECT_EQ(worker.waiting(), 0u);
  EXPECT_FALSE(worker.post([&] { ++later; })) << "refused once closed";
  EXPECT_TRUE(worker.busy());

  EXPECT_FALSE(worker.join_for(0.1)) << "the task under way is still running";
  release.set();
  ASSERT_TRUE(eventually([&] { return first.load() == 1; }, 2.0));
  // Gives a task that was wrongly kept time to run before the zero is checked.
  sleep_ms(50);
  EXPECT_EQ(later.load(), 0);
}

TEST(SerialWorkerTest, ATaskWhoseKeyIsWaitingAlreadyIsDropped) {
  SerialWorker worker;
  Event release;
  std::mutex mutex;
  std::vector<std::string> order;
  const auto task = [&](const std::string& name) {
    // name is copied because the returned lambda runs on the worker after this call's argument is
    // gone.
    return [&, name] {
      std::lock_guard lock(mutex);
      order.push_back(name);
    };
  };
  ASSERT_TRUE(worker.post_unless_waiting("A", [&] {
    release.wait_for(5.0, steady_clock());
    task("A1")();
  }));
  // The task under way does not count: A2 waits behind it.
  ASSERT_TRUE(worker.post_unless_waiting("A", task("A2")));
  ASSERT_TRUE(worker.post_unless_waiting("B", task("B1")));
  ASSERT_TRUE(worker.post_unless_waiting("A", task("A3")));
  ASSERT_TRUE(worker.post_unless_waiting("B", task("B2")));
  ASSERT_TRUE(worker.post(task("plain 1")));
  ASSERT_TRUE(worker.post(task("plain 2")));
  // A2, B1, plain 1 and plain 2: A3 and B2 were dropped although their posts returned true, and
  // plain posts have no key to match.
  EXPECT_EQ(worker.waiting(), 4u);
  release.set();
  ASSERT_TRUE(eventually([&] { return !worker.busy(); }, 5.0));
  EXPECT_EQ(order, (std::vector<std::string>{"A1", "A2", "B1", "plain 1", "plain 2"}));

  // Once A2 has begun, a new A waits again.
  ASSERT_TRUE(worker.post_unless_waiting("A", task("A4")));
  ASSERT_TRUE(eventually([&] { return !worker.busy(); }, 5.0));
  EXPECT_EQ(order.back(), "A4");
}

TEST(SerialWorkerTest, JoinWaitsForTheTaskUnderWay) {
  SerialWorker worker;
  std::atomic<bool> done{false};
  ASSERT_TRUE(worker.post([&] {
    sleep_ms(200);
    done = true;
  }));
  EXPECT_TRUE(worker.join_for(2.0));
  EXPECT_TRUE(done.load());
}

}  // namespace
}  // namespace larkspan::testing
