#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "core/status_log.h"

namespace larkspan {

inline constexpr const char* LOG_FILE_NAME = "larkspan.log";
inline constexpr const char* OLD_LOG_FILE_NAME = "larkspan.old.log";

// The status log's copy on disk: larkspan.log, started fresh each run, with the previous run's
// file kept as larkspan.old.log. A file that cannot be opened or written is given up quietly:
// the log goes on in the window and the bridge never notices.
class LogFile final : public LogSink {
 public:
  // Moves an existing larkspan.log in `folder` to larkspan.old.log (replacing that) and opens
  // a new, empty larkspan.log. False when the new file cannot be opened; error() says why.
  bool start(const std::filesystem::path& folder);

  // One message and a line end, flushed at once so a crash keeps everything before it. After
  // a failed write nothing more is written. Never throws.
  void write_line(const std::string& message) noexcept override;

  bool is_open() const { return open_; }
  const std::filesystem::path& path() const { return path_; }
  // Why the file could not be opened or written; empty while all is well.
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path path_;
  std::ofstream out_;
  bool open_ = false;
  std::string error_;
};

// The line for the status log when the log file could not be opened.
std::string log_file_failed_line(const LogFile& file);

}  // namespace larkspan
