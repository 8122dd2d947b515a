/*
 * Runs gdb as a child process whose output goes to a file, and learns what the probed program
 * logged by rereading that file. attach() forks gdb and polls for the ready mark, wait_for() polls
 * for a message, and detach() ends and reaps the child. gdb_ holds the child's pid, or a negative
 * value when there is none.
 */
#include "log_probe.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace larkspan::system {

namespace {

constexpr const char* READY_MARK = "LOG-PROBE-READY";

bool eventually(const std::function<bool()>& condition, double timeout_seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  // The condition comes before the deadline, so even a time-out of 0 gets one check.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

LogProbe::LogProbe(std::filesystem::path output) : output_(std::move(output)) {}

LogProbe::~LogProbe() { detach(); }

bool LogProbe::attach(pid_t pid, const std::filesystem::path& script, double timeout_seconds) {
  const std::string pid_text = std::to_string(pid);
  const std::string script_text = script.string();
  const std::string output = output_.string();
  gdb_ = ::fork();
  if (gdb_ < 0) return false;
  if (gdb_ == 0) {
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    // Set before the attach: only the executable's own symbols are read, which keeps the
    // attach quick under emulation (the shared libraries' symbols are large).
    const std::vector<const char*> argv{"gdb",
                                        "-batch",
                                        "-nx",
                                        "-iex",
                                        "set auto-solib-add off",
                                        "-iex",
                                        "set auto-load off",
                                        "-p",
                                        pid_text.c_str(),
                                        "-x",
                                        script_text.c_str(),
                                        nullptr};
    ::execvp("gdb", const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  // A gdb that could not be started also shows up as a time-out here. After a false return the
  // child is still to be reaped, which detach() does.
  return eventually([&] { return text().find(READY_MARK) != std::string::npos; }, timeout_seconds);
}

std::string LogProbe::text() const {
  std::ifstream in(output_, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool LogProbe::wait_for(const std::string& message, double timeout_seconds) const {
  // Matches a part of the text, so waiting for "Ready" is also satisfied by "LOG Ready to send".
  return eventually([&] { return text().find("LOG " + message) != std::string::npos; }, timeout_seconds);
}

void LogProbe::detach() {
  // Makes a second call harmless, and keeps -1 away from kill(), where it would address every
  // process it may signal.
  if (gdb_ <= 0) return;
  // gdb detaches from the program when it is interrupted in batch mode and then ends.
  ::kill(gdb_, SIGTERM);
  int status = 0;
  // waitpid() gives 0 while gdb still runs and its pid once reaped; after 5 s SIGKILL follows.
  if (!eventually([&] { return ::waitpid(gdb_, &status, WNOHANG) == gdb_; }, 5.0)) {
    ::kill(gdb_, SIGKILL);
    ::waitpid(gdb_, &status, 0);
  }
  gdb_ = -1;
}

}  // namespace larkspan::system
