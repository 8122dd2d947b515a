#include "core/log_file.h"

#include <cerrno>
#include <system_error>

#include "core/file_locations.h"

namespace larkspan {

namespace fs = std::filesystem;

bool LogFile::start(const fs::path& folder) {
  out_.close();
  open_ = false;
  error_.clear();
  path_ = folder / LOG_FILE_NAME;

  std::error_code ec;
  if (fs::exists(path_, ec)) {
    // A failed move (the old file held open elsewhere) only costs the previous run's log;
    // the truncating open below still starts this run's file fresh.
    fs::rename(path_, folder / OLD_LOG_FILE_NAME, ec);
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
    out_ << message << '\n';
    out_.flush();
    if (!out_) {
      open_ = false;
      error_ = "writing failed";
      out_.close();
    }
  } catch (...) {
    open_ = false;
    error_ = "writing failed";
  }
}

std::string log_file_failed_line(const LogFile& file) {
  return "[LOG] cannot write " + path_utf8(file.path()) + ": " + file.error();
}

}  // namespace larkspan
