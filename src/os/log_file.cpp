#include "os/log_file.h"

#include <cerrno>
#include <system_error>

#include "os/file_locations.h"
#include "os/regular_file.h"

namespace larkspan {

namespace fs = std::filesystem;

namespace {

// A line's size in the file; a line end takes two bytes in text mode on Windows, and counting
// two everywhere keeps the cap the same on every system.
std::uintmax_t line_bytes(const std::string& line) { return line.size() + 2; }

// The name two runs agree on for one log file.
std::string log_lock_key(const fs::path& log_path) {
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(log_path, ec);
  return "log:" + path_utf8(ec ? log_path : resolved);
}

}  // namespace

bool LogFile::start(const fs::path& folder, const std::optional<fs::path>& lock_folder) {
  out_.close();
  lock_.release();
  open_ = false;
  in_use_ = false;
  error_.clear();
  path_ = folder / LOG_FILE_NAME;

  if (lock_folder) {
    std::string why;
    // A lock folder that cannot be used leaves the log unlocked, as before there were locks.
    if (lock_.try_take(*lock_folder, log_lock_key(path_), why) == UnitLock::Result::InUse) {
      in_use_ = true;
      return false;
    }
  }
  return open_fresh();
}

bool LogFile::open_fresh() {
  out_.close();
  open_ = false;
  written_ = 0;
  std::error_code ec;
  if (fs::exists(path_, ec)) {
    // A failed move (the old file held open elsewhere) only costs the older log; the
    // truncating open below still starts the new file fresh.
    fs::rename(path_, path_.parent_path() / OLD_LOG_FILE_NAME, ec);
  }
  // Only a regular file is opened: a FIFO that could not be moved aside would hold the open up
  // until something reads it, and a device would take the log elsewhere.
  if (const auto refused = not_a_regular_file(path_)) {
    error_ = *refused;
    return false;
  }
  // Text mode: the platform's line ends, as in the settings file.
  out_.open(path_, std::ios::out | std::ios::trunc);
  if (!out_) {
    error_ = std::error_code(errno, std::generic_category()).message();
    return false;
  }
  open_ = true;
  return true;
}

void LogFile::write_line(const std::string& message) noexcept {
  if (!open_) return;
  try {
    if (written_ > 0 && written_ + line_bytes(message) > max_bytes_) {
      // Rolled over: the new file says where the run's earlier lines are.
      if (!open_fresh()) return;
      put(std::string("[LOG] continued from ") + OLD_LOG_FILE_NAME);
    }
    put(message);
  } catch (...) {
    open_ = false;
    error_ = "writing failed";
  }
}

void LogFile::put(const std::string& line) {
  out_ << line << '\n';
  out_.flush();
  written_ += line_bytes(line);
  if (!out_) {
    open_ = false;
    error_ = "writing failed";
    out_.close();
  }
}

std::string log_file_failed_line(const LogFile& file) {
  return "[LOG] cannot write " + path_utf8(file.path()) + ": " + file.error();
}

std::string log_file_in_use_line(const LogFile& file) {
  return "[LOG] " + path_utf8(file.path()) + " is in use by another Larkspan; this run's log stays in the window";
}

}  // namespace larkspan
