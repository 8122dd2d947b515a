#pragma once

// A second process that holds something until it is killed, for tests of what a crash releases:
// on POSIX systems a forked child. Elsewhere it reports that it cannot.

#include <functional>
#include <memory>

namespace larkspan::testing {

class ChildHolder {
 public:
  // Forks a child that runs `take` (true: it holds what it took), tells the parent, then waits
  // to be killed. Null when that is not possible here; `took` is false when `take` failed.
  static std::unique_ptr<ChildHolder> start(const std::function<bool()>& take, bool& took);
  ~ChildHolder();
  ChildHolder(const ChildHolder&) = delete;
  ChildHolder& operator=(const ChildHolder&) = delete;

  // Ends the child as a crash would (SIGKILL) and waits for it.
  void kill();

 private:
  explicit ChildHolder(long pid) : pid_(pid) {}
  long pid_;
};

}  // namespace larkspan::testing
