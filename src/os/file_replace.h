#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace larkspan {

// What read_file_bytes throws for a file larger than it may read: an Error of kind Io.
class FileTooLarge final : public Error {
 public:
  FileTooLarge(const std::filesystem::path& path, std::uintmax_t size, std::uintmax_t max_bytes);
  std::uintmax_t size() const { return size_; }

 private:
  std::uintmax_t size_;
};

// The whole file, or nothing when there is none, when it is not a regular file (a folder, a
// device, a FIFO: never opened for real, so reading never waits) or when it cannot be read.
// Throws a FileTooLarge for a file of more than `max_bytes`, before reading it.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path,
                                           std::uintmax_t max_bytes = std::numeric_limits<std::uintmax_t>::max());

// Replaces the file's content as a whole. Where it is safe, the new text goes to a temporary
// file in the same folder, which is then renamed over the file, so a failed write never leaves
// it cut short. Where a replacement would lose something, the file is rewritten in place: a
// folder this process may not write, a file with other hard links, or an owner or group that
// the new file could not be given. An in-place rewrite keeps the old content until the new one
// is known to fit, and a rewrite that fails leaves the old content whole. A symbolic link stays
// and what it points to is updated. Only a regular file is ever written over: a folder, a
// device or a FIFO in the file's place is refused. Throws an Error (kind IOError) when the file
// cannot be written.
void replace_file_content(const std::filesystem::path& file, std::string_view content);

}  // namespace larkspan
