#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/status_log.h"
#include "os/unit_lock.h"

namespace larkspan {

inline constexpr const char* LOG_FILE_NAME = "larkspan.log";
inline constexpr const char* OLD_LOG_FILE_NAME = "larkspan.old.log";
// Where larkspan.log is rolled over into larkspan.old.log while the program runs.
inline constexpr std::uintmax_t LOG_FILE_MAX_BYTES = std::uintmax_t{4} * 1024 * 1024;

// The status log's copy on disk: larkspan.log, started fresh each run, with the previous run's
// file kept as larkspan.old.log. A file that reaches its size cap is rolled over the same way,
// so the two files never hold much more than twice the cap. A run takes the log for itself
// (a lock in the lock folder) before it touches it: a second run that finds the log in use
// leaves both files alone. A file that cannot be opened or written is given up quietly: the
// log goes on in the window and the bridge never notices.
class LogFile final : public LogSink {
 public:
  explicit LogFile(std::uintmax_t max_bytes = LOG_FILE_MAX_BYTES) : max_bytes_(max_bytes) {}

  // Takes the log in `folder` for this run (its lock in `lock_folder`; without one, or when
  // that folder cannot be used, the log is taken unlocked), moves an existing larkspan.log to
  // larkspan.old.log (replacing that) and opens a new, empty larkspan.log. False when another
  // run holds the log (in_use(); nothing was touched) or the new file cannot be opened
  // (error() says why).
  bool start(const std::filesystem::path& folder,
             const std::optional<std::filesystem::path>& lock_folder = std::nullopt);

  // One message and a line end, flushed at once so a crash keeps everything before it. A
  // message that would take the file past its cap goes to a fresh file after a roll-over.
  // After a failed write nothing more is written. Never throws.
  void write_line(const std::string& message) noexcept override;

  bool is_open() const { return open_; }
  bool in_use() const { return in_use_; }
  const std::filesystem::path& path() const { return path_; }
  // Why the file could not be opened or written; empty while all is well.
  const std::string& error() const { return error_; }

 private:
  // Moves larkspan.log to larkspan.old.log and opens a new, empty larkspan.log.
  bool open_fresh();
  // Writes one line and counts it; a failure closes the file for good.
  void put(const std::string& line);

  const std::uintmax_t max_bytes_;
  std::filesystem::path path_;
  std::ofstream out_;
  UnitLock lock_;
  bool open_ = false;
  bool in_use_ = false;
  std::uintmax_t written_ = 0;
  std::string error_;
};

// The line for the status log when the log file could not be opened.
std::string log_file_failed_line(const LogFile& file);
// The line for the status log when another run holds the log file.
std::string log_file_in_use_line(const LogFile& file);

}  // namespace larkspan
