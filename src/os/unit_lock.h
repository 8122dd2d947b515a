#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace larkspan {

// An exclusive lock on one unit, so that two runs never drive the same unit (and, keyed
// likewise, on anything else two runs must not share, such as a log file). It is the
// system's lock on an open lock file (flock(2) on POSIX, an unshared open on Windows), so it ends
// with the process however the process ends. The holder removes the file when it lets go (on
// Windows the system does, when the handle closes), so a run that ends leaves no lock file; one
// that crashes leaves its file behind, harmless, as the next holder takes it over.
class UnitLock {
 public:
  enum class Result { Taken, InUse, Unavailable };

  UnitLock() = default;  // holds nothing
  ~UnitLock() { release(); }
  UnitLock(UnitLock&& other) noexcept;
  UnitLock& operator=(UnitLock&& other) noexcept;
  UnitLock(const UnitLock&) = delete;
  UnitLock& operator=(const UnitLock&) = delete;

  // Tries, without waiting, to take the lock for `unit_key` in `folder` (created when missing).
  // Taken: this object holds it until release() or its end. InUse: someone else holds it, in
  // this process or another. Unavailable: the folder or the file cannot be used; `why` says so.
  Result try_take(const std::filesystem::path& folder, std::string_view unit_key, std::string& why);
  bool held() const { return native_ != NONE; }
  void release();

  // The lock file's name for a unit key (which comes from the device, so anything): "unit-",
  // the key's bytes in lower-case hex, ".lock". A key too long for one file name keeps the hex of
  // its first bytes and adds a 64-bit hash of the whole key. Only letters a-z, digits, '-' and
  // '.': never a folder separator, a dot name, a reserved Windows name or a case clash.
  static std::string file_name(std::string_view unit_key);

 private:
  static constexpr std::intptr_t NONE = -1;
  std::intptr_t native_ = NONE;  // the open file descriptor, or the Windows handle
  std::filesystem::path file_;   // the lock file while it is held
};

}  // namespace larkspan
