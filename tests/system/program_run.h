#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace larkspan::system {

// One run of the built program in a folder of its own: the executable is copied there beside
// the larkspan.ini it is given (the program reads its settings beside its executable), and
// started with the offscreen Qt platform; its standard output and error go to output.txt.
class ProgramRun {
 public:
  ProgramRun(std::filesystem::path executable, std::filesystem::path folder);
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  void start(const std::string& settings, bool debug = false);
  // The run's HOME, under which it locks its unit: by default a folder of its own; runs that
  // stand for one user's runs share one. Each run has an XDG_RUNTIME_DIR of its own all the
  // same, as runs of one user from the desktop, cron or ssh would. Set before start().
  void use_home(std::filesystem::path folder) { home_ = std::move(folder); }
  // Still running (not exited, not killed).
  bool alive();
  // Sends a signal to the program.
  void signal(int number);
  // SIGTERM, then SIGKILL after `grace_seconds`; returns the wait status (-1 if never started).
  int stop(double grace_seconds = 2.0);

  std::string settings_text() const;
  std::string output_text() const;
  // The status log so far: larkspan.log, which the program keeps beside its settings file.
  std::string log_text() const;
  // Waits until `message` stands as a whole line in the status log; false on time-out.
  bool wait_for_log_line(const std::string& message, double timeout_seconds) const;
  const std::filesystem::path& folder() const { return folder_; }
  pid_t pid() const { return pid_; }

 private:
  std::filesystem::path executable_;
  std::filesystem::path folder_;
  std::filesystem::path home_;
  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace larkspan::system
