#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace larkspan {

// Runs tasks one after another, in the order posted, on one thread of its own that starts with
// the first task. A task posted while the worker is idle has begun at once, even before its
// thread picks it up; the others wait their turn. close() drops the tasks that have not begun
// and refuses new ones, while the task under way runs to its end. A failure of a task ends
// that task quietly. The owner ends the thread (join_for() or the destructor).
class SerialWorker {
 public:
  SerialWorker();
  // Closes and joins.
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // False once closed: the task is dropped.
  bool post(std::function<void()> task);
  // The same, except that a task with the `key` of one still waiting (not begun) is dropped as
  // well, since the one waiting will do the same work; the result is then true.
  bool post_unless_waiting(const std::string& key, std::function<void()> task);
  void close();
  // Closes, waits at most `seconds` for the task under way, then joins the thread, or lets it
  // go when the task is still running (the thread keeps what it uses). True when it ended.
  bool join_for(double seconds);
  // Tasks waiting behind the one under way.
  std::size_t waiting() const;
  // True while a task has begun and not ended.
  bool busy() const;

 private:
  struct State;

  bool post_keyed(const std::optional<std::string>& key, std::function<void()> task);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace larkspan
