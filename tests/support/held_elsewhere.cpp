/*
 * Forks a child that runs a callback, reports the outcome as one byte through a pipe and then
 * pauses until it is killed. The parent blocks on that byte, so start() returns once the callback
 * has finished or the child has died. On Windows start() returns null.
 */
#include "support/held_elsewhere.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace larkspan::testing {

#if defined(_WIN32)

std::unique_ptr<ChildHolder> ChildHolder::start(const std::function<bool()>&, bool& took) {
  took = false;
  return nullptr;
}

ChildHolder::~ChildHolder() = default;

void ChildHolder::kill() {}

#else

std::unique_ptr<ChildHolder> ChildHolder::start(const std::function<bool()>& take, bool& took) {
  took = false;
  int channel[2];
  if (::pipe(channel) != 0) return nullptr;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(channel[0]);
    ::close(channel[1]);
    return nullptr;
  }
  if (child == 0) {
    ::close(channel[0]);
    const char answer = take() ? 'y' : 'n';
    if (::write(channel[1], &answer, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(channel[1]);
  char answer = 'n';
  // A child that dies before answering closes the last write end, so the read returns 0 and `took`
  // stays false.
  const bool told = ::read(channel[0], &answer, 1) == 1;
  ::close(channel[0]);
  took = told && answer == 'y';
  return std::unique_ptr<ChildHolder>(new ChildHolder(child));
}

ChildHolder::~ChildHolder() { kill(); }

void ChildHolder::kill() {
  if (pid_ <= 0) return;
  ::kill(static_cast<pid_t>(pid_), SIGKILL);
  int status = 0;
  ::waitpid(static_cast<pid_t>(pid_), &status, 0);
  // Zero marks the child as reaped: the destructor then does nothing after an explicit kill().
  pid_ = 0;
}

#endif

}  // namespace larkspan::testing
