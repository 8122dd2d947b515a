#include "os/unit_lock.h"

#include <system_error>
#include <utility>

#include "os/file_locations.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace larkspan {

namespace {

// Most file systems allow 255 bytes per name; this leaves room to spare.
constexpr std::size_t MAX_KEY_HEX = 160;

constexpr char HEX_DIGITS[] = "0123456789abcdef";

void append_hex(std::string& out, std::uint8_t byte) {
  out += HEX_DIGITS[byte >> 4];
  out += HEX_DIGITS[byte & 0x0F];
}

// FNV-1a, 64 bits: stable across runs, builds and platforms, as two runs must agree on it.
std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace

UnitLock::UnitLock(UnitLock&& other) noexcept
    : native_(std::exchange(other.native_, NONE)), file_(std::move(other.file_)) {
  other.file_.clear();
}

UnitLock& UnitLock::operator=(UnitLock&& other) noexcept {
  if (this != &other) {
    release();
    native_ = std::exchange(other.native_, NONE);
    file_ = std::move(other.file_);
    other.file_.clear();
  }
  return *this;
}

std::string UnitLock::file_name(std::string_view unit_key) {
  std::string name = "unit-";
  const std::size_t whole = unit_key.size() * 2;
  const std::string_view kept = whole <= MAX_KEY_HEX ? unit_key : unit_key.substr(0, MAX_KEY_HEX / 2);
  for (const char c : kept) append_hex(name, static_cast<std::uint8_t>(c));
  if (whole > MAX_KEY_HEX) {
    name += '-';
    const std::uint64_t hash = fnv1a(unit_key);
    for (int shift = 56; shift >= 0; shift -= 8) append_hex(name, static_cast<std::uint8_t>(hash >> shift));
  }
  return name + ".lock";
}

UnitLock::Result UnitLock::try_take(const std::filesystem::path& folder, std::string_view unit_key, std::string& why) {
  release();
  if (folder.empty()) {
    why = "no folder for lock files";
    return Result::Unavailable;
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    why = "cannot create " + path_utf8(folder) + ": " + ec.message();
    return Result::Unavailable;
  }
  const std::filesystem::path file = folder / file_name(unit_key);
#if defined(_WIN32)
  // No sharing: a second open of the file, by any process, fails until this handle is closed,
  // which the system does when the process ends, and deletes the file then.
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return Result::InUse;
    why = "cannot open " + path_utf8(file) + ": " +
          std::error_code(static_cast<int>(error), std::system_category()).message();
    return Result::Unavailable;
  }
  native_ = reinterpret_cast<std::intptr_t>(handle);
  file_ = file;
  return Result::Taken;
#else
  // A holder removes its file as it lets go, so the file locked may be gone from the folder by
  // the time the lock is had: then the lock is on a file no other run will open, and the file
  // is opened afresh. A few rounds are plenty; only a burst of runs could need a second.
  for (int round = 0; round < 8; ++round) {
    // O_CLOEXEC: a child process must not inherit the lock.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      why = "cannot open " + path_utf8(file) + ": " + std::error_code(errno, std::generic_category()).message();
      return Result::Unavailable;
    }
    // flock, not fcntl: flock locks on two separate opens conflict within one process too, and
    // the lock ends when the last descriptor of this open is closed, as at the process's end.
    int status = 0;
    do {
      status = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (status != 0 && errno == EINTR);
    if (status != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) return Result::InUse;
      why = "cannot lock " + path_utf8(file) + ": " + std::error_code(error, std::generic_category()).message();
      return Result::Unavailable;
    }
    struct stat locked {};
    struct stat named {};
    if (::fstat(fd, &locked) == 0 && ::lstat(file.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
        locked.st_ino == named.st_ino) {
      native_ = fd;
      file_ = file;
      return Result::Taken;
    }
    ::close(fd);
  }
  why = "cannot lock " + path_utf8(file) + ": it keeps being replaced";
  return Result::Unavailable;
#endif
}

void UnitLock::release() {
  if (native_ == NONE) return;
#if defined(_WIN32)
  // The file goes with the handle (FILE_FLAG_DELETE_ON_CLOSE).
  CloseHandle(reinterpret_cast<HANDLE>(native_));
#else
  // Removed while still locked, so no other run can hold it meanwhile; a run that opened it
  // before finds it gone once it has the lock, and opens the file again.
  ::unlink(file_.c_str());
  ::close(static_cast<int>(native_));
#endif
  native_ = NONE;
  file_.clear();
}

}  // namespace larkspan
