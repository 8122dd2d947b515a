/*
 * Opens a path only when it proves to be a regular file, then reads, writes, resizes and flushes
 * it through the raw system handle. The constructor asks may_open, opens, checks the type again on
 * the handle itself and sets open_ last. The other calls use the handle without looking at open_,
 * so is_open() has to be checked first. Failed system calls mostly go through fail(), which reads
 * the last system error and so has to run before anything else can overwrite it.
 */
#include "os/regular_file.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace larkspan {

namespace {

namespace fs = std::filesystem;

std::string not_regular(const char* what) { return std::string("it is ") + what + ", not a regular file"; }

// None means "no objection", not "a file is there": not_found and none pass too. A caller that
// cares about a missing file has to test for it separately, and a status that could not be read is
// left for the open to explain.
std::optional<std::string> describe_type(fs::file_type type) {
  switch (type) {
    case fs::file_type::regular:
    case fs::file_type::not_found:
    case fs::file_type::none:
      return std::nullopt;
    case fs::file_type::directory:
      return not_regular("a folder");
    case fs::file_type::character:
    case fs::file_type::block:
      return not_regular("a device");
    case fs::file_type::fifo:
      return not_regular("a FIFO (named pipe)");
    case fs::file_type::socket:
      return not_regular("a socket");
    default:
      // Takes in file_type::unknown and any kind the platform adds, so an unfamiliar type is
      // refused.
      return "it is not a regular file";
  }
}

#if defined(_WIN32)
std::string system_message(DWORD code) { return std::system_category().message(static_cast<int>(code)); }
#else
std::string system_message(int code) { return std::generic_category().message(code); }
#endif

}  // namespace

std::optional<std::string> not_a_regular_file(const fs::path& path) {
  // With an error code the call does not throw; the failure shows in the returned type, so ec
  // itself is not read.
  std::error_code ec;
  return describe_type(fs::status(path, ec).type());
}

// Looked at before it is opened, so that a device is never opened at all (an open alone may act
// on one).
bool RegularFile::may_open(const fs::path& path) {
  std::error_code ec;
  const fs::file_type type = fs::status(path, ec).type();
  // Tested before describe_type, which would let a missing file through as acceptable.
  if (type == fs::file_type::not_found) {
    missing_ = true;
    problem_ = std::generic_category().message(ENOENT);
    return false;
  }
  if (auto refused = describe_type(type)) {
    problem_ = std::move(*refused);
    return false;
  }
  return true;
}

#if defined(_WIN32)

RegularFile::RegularFile(const fs::path& path, Access access) {
  if (!may_open(path)) return;
  const DWORD rights = access == Access::Read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  // OPEN_EXISTING never creates a file. The share flags let other processes read, write, rename or
  // delete it while it is open here.
  HANDLE handle = CreateFileW(path.c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    missing_ = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    problem_ = system_message(code);
    return;
  }
  // A device name such as NUL or CON opens as a handle of another type.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    // Closed by hand because open_ is still false and the destructor would leave the handle alone.
    CloseHandle(handle);
    problem_ = not_regular("a device");
    return;
  }
  handle_ = handle;
  open_ = true;
}

RegularFile::~RegularFile() {
  if (open_) CloseHandle(static_cast<HANDLE>(handle_));
}

bool RegularFile::fail() {
  problem_ = system_message(GetLastError());
  return false;
}

std::optional<std::uintmax_t> RegularFile::size() {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(static_cast<HANDLE>(handle_), &size)) {
    fail();
    return std::nullopt;
  }
  return static_cast<std::uintmax_t>(size.QuadPart);
}

std::optional<std::size_t> RegularFile::read(char* buffer, std::size_t capacity) {
  DWORD got = 0;
  // ReadFile counts in 32 bits, so a larger capacity is cut down and the caller gets a shorter
  // read.
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(capacity, std::numeric_limits<DWORD>::max()));
  if (!ReadFile(static_cast<HANDLE>(handle_), buffer, wanted, &got, nullptr)) {
    fail();
    return std::nullopt;
  }
  return static_cast<std::size_t>(got);
}

// Loops because one call may write only part of the bytes, and each piece is held to 1 GiB to fit
// the 32-bit count. Empty input succeeds without a call.
bool RegularFile::write_at(std::uintmax_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    OVERLAPPED at{};
    // The offset travels as two 32-bit halves: 4294967301 becomes Offset 5 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(static_cast<HANDLE>(handle_), bytes.data(), wanted, &written, &at)) return fail();
    // No progress without an error would repeat the loop forever, so it is reported as a full
    // disk.
    if (written == 0) {
      problem_ = system_message(ERROR_DISK_FULL);
      return false;
    }
    bytes.remove_prefix(written);
    offset += written;
  }
  return true;
}

bool RegularFile::resize(std::uintmax_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  // Sets the end directly, without moving the position the next read starts from.
  if (!SetFileInformationByHandle(static_cast<HANDLE>(handle_), FileEndOfFileInfo, &end, sizeof end)) return fail();
  return true;
}

bool RegularFile::sync() {
  // FlushFileBuffers needs write access, so the file must have been opened with Access::ReadWrite.
  if (!FlushFileBuffers(static_cast<HANDLE>(handle_))) return fail();
  return true;
}

#else

RegularFile::RegularFile(const fs::path& path, Access access) {
  if (!may_open(path)) return;
  // Without waiting: a FIFO that took the file's place since opens at once and is refused below.
  const int flags = (access == Access::Read ? O_RDONLY : O_RDWR) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    missing_ = errno == ENOENT;
    problem_ = system_message(errno);
    return;
  }
  struct stat info {};
  // Asks the descriptor, not the path, since the path may have come to name something else after
  // may_open looked.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    // info was zeroed beforehand, so after a failed fstat its mode matches neither test and the
    // general wording is used.
    problem_ = S_ISDIR(info.st_mode)    ? not_regular("a folder")
               : S_ISFIFO(info.st_mode) ? not_regular("a FIFO (named pipe)")
                                        : std::string("it is not a regular file");
    return;
  }
  // Reads and writes of the regular file wait as usual.
  const int status_flags = ::fcntl(fd, F_GETFL);
  if (status_flags >= 0) ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK);
  fd_ = fd;
  open_ = true;
}

RegularFile::~RegularFile() {
  if (open_) ::close(fd_);
}

bool RegularFile::fail() {
  problem_ = system_message(errno);
  return false;
}

std::optional<std::uintmax_t> RegularFile::size() {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    fail();
    return std::nullopt;
  }
  return static_cast<std::uintmax_t>(info.st_size);
}

std::optional<std::size_t> RegularFile::read(char* buffer, std::size_t capacity) {
  while (true) {
    const ssize_t got = ::read(fd_, buffer, capacity);
    if (got >= 0) return static_cast<std::size_t>(got);
    // A signal that arrives before any byte was read only restarts the call; other errors end it.
    if (errno != EINTR) {
      fail();
      return std::nullopt;
    }
  }
}

bool RegularFile::write_at(std::uintmax_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    // pwrite leaves the read position where it is, so writes do not disturb a sequence of reads.
    const ssize_t written = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0) {
      // Nothing was written, so the same piece is tried again with bytes and offset unchanged.
      if (errno == EINTR) continue;
      return fail();
    }
    if (written == 0) {
      problem_ = system_message(ENOSPC);
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += static_cast<std::uintmax_t>(written);
  }
  return true;
}

bool RegularFile::resize(std::uintmax_t size) {
  // An extended part reads as zero bytes.
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return fail();
  return true;
}

bool RegularFile::sync() {
  if (::fsync(fd_) != 0) return fail();
  return true;
}

#endif

}  // namespace larkspan
