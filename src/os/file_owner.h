#pragma once

#include <filesystem>
#include <optional>

namespace larkspan {

// The owner and group of a file, where the system has them (POSIX); kept in one small file so
// that the rest of the code stays portable.
struct FileOwner {
  unsigned long long user = 0;
  unsigned long long group = 0;
  bool operator==(const FileOwner&) const = default;
};

// None where the system has no such owner (Windows) or the file cannot be looked at.
std::optional<FileOwner> file_owner(const std::filesystem::path& path);
// Gives the file this owner and group; false where that is not allowed or not possible.
bool set_file_owner(const std::filesystem::path& path, const FileOwner& owner);

}  // namespace larkspan
