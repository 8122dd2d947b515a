#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace larkspan {

// Why a path cannot be used as a file (links followed): "it is a folder, not a regular file",
// "it is a device, …", "it is a FIFO (named pipe), …", "it is a socket, …". None for a regular
// file and for nothing at all. Looks at the path without opening it.
std::optional<std::string> not_a_regular_file(const std::filesystem::path& path);

// An open regular file and never anything else: a path that names something else is refused
// before it is opened, and the open itself never waits (a FIFO put in the file's place in
// between is let go at once, unread). Reads run from the start; writes go to a given offset.
class RegularFile {
 public:
  enum class Access { Read, ReadWrite };

  // Opens an existing file; when that fails, is_open() is false and problem() says why.
  RegularFile(const std::filesystem::path& path, Access access);
  ~RegularFile();
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  bool is_open() const { return open_; }
  // Nothing was found by that name.
  bool missing() const { return missing_; }
  // Why the open or the last failed call failed.
  const std::string& problem() const { return problem_; }

  std::optional<std::uintmax_t> size();
  // The next bytes, up to `capacity`: 0 at the end, none when reading fails.
  std::optional<std::size_t> read(char* buffer, std::size_t capacity);
  // All of `bytes` at `offset`, or false.
  bool write_at(std::uintmax_t offset, std::string_view bytes);
  // Cuts or extends the file to `size` bytes.
  bool resize(std::uintmax_t size);
  // Hands what was written to the disk, so that a lack of space shows now.
  bool sync();

 private:
  // False, with the reason, for a path that is not to be opened.
  bool may_open(const std::filesystem::path& path);
  bool fail();

#if defined(_WIN32)
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  bool open_ = false;
  bool missing_ = false;
  std::string problem_;
};

}  // namespace larkspan
