/*
 * Reads and sets a file's numeric owner and group with stat and chown; on Windows file_owner
 * yields none, so replace_file_content skips its ownership step.
 */
#include "os/file_owner.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace larkspan {

#if defined(_WIN32)

std::optional<FileOwner> file_owner(const std::filesystem::path&) { return std::nullopt; }

bool set_file_owner(const std::filesystem::path&, const FileOwner&) { return false; }

#else

std::optional<FileOwner> file_owner(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileOwner{static_cast<unsigned long long>(info.st_uid), static_cast<unsigned long long>(info.st_gid)};
}

bool set_file_owner(const std::filesystem::path& path, const FileOwner& owner) {
  // Changing the user normally needs privileges; on false, replace_file_content drops its
  // temporary file and rewrites the original in place.
  return ::chown(path.c_str(), static_cast<uid_t>(owner.user), static_cast<gid_t>(owner.group)) == 0;
}

#endif

}  // namespace larkspan
