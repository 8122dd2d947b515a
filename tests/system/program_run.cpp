/*
 * Lays out a private folder, starts a copy of the program in it, and reads the results back from
 * files there. start() writes the settings before it forks; alive() and stop() follow the child
 * through waitpid(). pid_ is positive only while a child is not yet reaped, and status_ keeps the
 * last wait status.
 */
#include "program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace larkspan::system {

namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

ProgramRun::ProgramRun(std::filesystem::path executable, std::filesystem::path folder)
    : executable_(std::move(executable)), folder_(std::move(folder)) {}

ProgramRun::~ProgramRun() { stop(0.5); }

void ProgramRun::start(const std::string& settings, bool debug) {
  std::filesystem::create_directories(folder_);
  const auto copy = folder_ / "larkspan";
  std::filesystem::copy_file(executable_, copy, std::filesystem::copy_options::overwrite_existing);
  // The temporary stream closes at the end of this statement, so the settings are written out
  // before the program starts.
  std::ofstream(folder_ / "larkspan.ini", std::ios::binary | std::ios::trunc) << settings;
  const auto runtime_dir = folder_ / "xdg-runtime";
  const auto home = home_.empty() ? folder_ / "home" : home_;
  for (const auto& folder : {runtime_dir, home}) {
    std::filesystem::create_directories(folder);
    // XDG_RUNTIME_DIR is expected to be open to its owner alone (mode 0700).
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  }

  const std::string output = (folder_ / "output.txt").string();
  const std::string program = copy.string();
  const std::string runtime_env = "XDG_RUNTIME_DIR=" + runtime_dir.string();
  const std::string home_env = "HOME=" + home.string();
  std::vector<const char*> argv{program.c_str()};
  if (debug) argv.push_back("--debug");
  argv.push_back(nullptr);
  // This is the program's whole environment; nothing is inherited from the test's own. The
  // pointers refer to the strings above, which must live until execve().
  std::vector<const char*> envp{
      "QT_QPA_PLATFORM=offscreen", "PATH=/usr/bin:/bin", home_env.c_str(), "TERM=dumb", runtime_env.c_str(), nullptr};

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    // Exit code 126 means the folder could not be entered, 127 that the program could not be
    // executed.
    if (::chdir(folder_.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), const_cast<char* const*>(argv.data()), const_cast<char* const*>(envp.data()));
    ::_exit(127);
  }
  // Forgets the status of an earlier run.
  status_ = -1;
}

bool ProgramRun::alive() {
  if (pid_ < 0) return false;
  // This call also reaps the child. Clearing pid_ then keeps signal() and stop() from reaching
  // another process that was given the same pid.
  if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void ProgramRun::signal(int number) {
  if (pid_ > 0) ::kill(pid_, number);
}

// The result is the raw wait status, to be taken apart with WIFEXITED and the like: exit code 127
// comes back as 32512 (127 * 256) on Linux.
int ProgramRun::stop(double grace_seconds) {
  if (!alive()) return status_;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(grace_seconds);
  // alive() stores the status as soon as the program ends, so the grace time is a limit and not a
  // fixed delay.
  while (alive() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (alive()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    pid_ = -1;
  }
  return status_;
}

std::string ProgramRun::settings_text() const { return read_text(folder_ / "larkspan.ini"); }

std::string ProgramRun::output_text() const { return read_text(folder_ / "output.txt"); }

std::string ProgramRun::log_text() const { return read_text(folder_ / "larkspan.log"); }

bool ProgramRun::wait_for_log_line(const std::string& message, double timeout_seconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  for (;;) {
    // Reads the log from its start each round, so a line logged before the call counts too.
    std::istringstream lines(log_text());
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line == message) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace larkspan::system
