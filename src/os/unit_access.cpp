/*
 * Tells the user why a unit cannot be opened and what to do about it. On POSIX, denied_device_node
 * asks access() first and, only on a permission refusal, has describe_device_node build the text
 * and group from stat(). On Linux, unit_access_fix turns such a group into log lines. On Windows
 * both lookups return nothing.
 */
#include "os/unit_access.h"

#if !defined(_WIN32)
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace larkspan {

#if defined(_WIN32)

std::optional<DeviceNode> describe_device_node(const std::string&) { return std::nullopt; }

std::optional<DeviceNode> denied_device_node(const std::string&) { return std::nullopt; }

#else

namespace {

std::string user_name(uid_t uid) {
  // The entry's storage may be overwritten by a later lookup, so the name is copied out; an id
  // without an entry, say 1234, becomes "1234".
  const passwd* entry = ::getpwuid(uid);
  return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

std::string group_name(gid_t gid) {
  const group* entry = ::getgrgid(gid);
  return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

// "crw-rw----" and so on.
std::string mode_text(mode_t mode) {
  std::string text = S_ISCHR(mode) ? "c" : S_ISBLK(mode) ? "b" : S_ISDIR(mode) ? "d" : S_ISLNK(mode) ? "l" : "-";
  const char* letters = "rwxrwxrwx";
  // Bit 0 tests 0400 (owner read) and bit 8 tests 0001 (others execute), so 0660 gives
  // "rw-rw----".
  for (int bit = 0; bit < 9; ++bit) text += (mode & (0400U >> bit)) != 0 ? letters[bit] : '-';
  return text;
}

}  // namespace

std::optional<DeviceNode> describe_device_node(const std::string& path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  struct stat info {};
  // stat() follows a symbolic link, so owner and mode are the target's, while the text shows the
  // path given.
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  const std::string group = group_name(info.st_gid);
  return DeviceNode{
      path + " (owner " + user_name(info.st_uid) + ":" + group + ", mode " + mode_text(info.st_mode) + ")", group};
}

std::optional<DeviceNode> denied_device_node(const std::string& path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  // errno means something only after access() has failed; a missing node sets ENOENT and gives
  // none. The check uses the real user id, not the effective one.
  if (::access(path.c_str(), R_OK | W_OK) == 0 || errno != EACCES) return std::nullopt;
  return describe_device_node(path);
}

#if defined(__linux__)

std::vector<std::string> unit_access_fix(const std::string& group) {
  std::vector<std::string> lines = {
      "[ERROR] The udev rule 70-larkspan.rules, which the package installs, gives the user at the desktop access:",
      "[ERROR]   run 'sudo udevadm control --reload', then unplug and replug the CDU.",
      "[ERROR] From a source build, install the rule first (README, \"Permission denied\").",
  };
  // Joining root would grant far more than the CDU, so that group, like an empty one, gets the
  // general advice.
  if (!group.empty() && group != "root") {
    lines.push_back("[ERROR] Without a desktop login (a service, SSH): 'sudo usermod -aG " + group +
                    " $USER', then log in again.");
  } else {
    lines.push_back(
        "[ERROR] Without a desktop login (a service, SSH): let a group open it (README, \"Permission denied\").");
  }
  return lines;
}

#endif  // __linux__

#endif

std::string unit_connection_check() {
#if defined(_WIN32)
  return "[ERROR] Also check that the CDU is connected and visible in Windows.";
#elif defined(__APPLE__)
  return "[ERROR] Also check that the CDU is connected and listed in System Information under USB.";
#else
  return "[ERROR] Also check that the CDU is connected and listed by lsusb.";
#endif
}

std::string unit_open_hint() {
#if defined(_WIN32)
  return "[HID] Close any other program that uses the CDU, then unplug and replug it.";
#else
  return "";
#endif
}

}  // namespace larkspan
