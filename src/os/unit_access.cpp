/*
 * Builds the text that helps a user whose unit cannot be opened, with the platform chosen at
 * compile time. On POSIX systems a path is checked for denied access, then described by owner,
 * group and mode; on Linux the group found there can go into the repair steps. Those steps are
 * written once as error lines and reused, under another prefix, for the notice a root run gets.
 */
#include "os/unit_access.h"

#include <string_view>

#include "core/device_identity.h"
#include "core/text.h"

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

// The entry sits in storage that a later lookup may overwrite, so the name is copied out at once.
// An id without an entry is given as its number.
std::string user_name(uid_t uid) {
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
  // The mask starts at the owner's read bit and moves right one bit per letter: mode 0640 matches
  // at bits 0, 1 and 3, which gives "rw-r-----".
  for (int bit = 0; bit < 9; ++bit) text += (mode & (0400U >> bit)) != 0 ? letters[bit] : '-';
  return text;
}

}  // namespace

std::optional<DeviceNode> describe_device_node(const std::string& path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  struct stat info {};
  // stat follows symbolic links, so a link is described by the node it leads to.
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  const std::string group = group_name(info.st_gid);
  return DeviceNode{
      path + " (owner " + user_name(info.st_uid) + ":" + group + ", mode " + mode_text(info.st_mode) + ")", group};
}

std::optional<DeviceNode> denied_device_node(const std::string& path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  // errno means something only after access has failed, hence the order of the two tests. A
  // missing node (ENOENT) gives none, as changing permissions would not help there.
  if (::access(path.c_str(), R_OK | W_OK) == 0 || errno != EACCES) return std::nullopt;
  return describe_device_node(path);
}

#if defined(__linux__)

namespace {

constexpr std::string_view ERROR_PREFIX = "[ERROR] ";

// The steps that give the user access to the units, as error lines.
std::vector<std::string> access_steps(const std::string& group) {
  std::vector<std::string> lines = {
      "[ERROR] The udev rule 70-larkspan.rules, which the package installs, gives the user at the desktop access:",
      "[ERROR]   run 'sudo udevadm control --reload', then unplug and replug the CDU.",
      "[ERROR] From a source build, install the rule first (README, \"Permission denied\").",
  };
  // Joining the root group is never suggested, and an empty group means that none is known; both
  // get the general advice instead.
  if (!group.empty() && group != "root") {
    lines.push_back("[ERROR] Without a desktop login (a service, SSH): 'sudo usermod -aG " + group +
                    " $USER', then log in again.");
  } else {
    lines.push_back(
        "[ERROR] Without a desktop login (a service, SSH): let a group open it (README, \"Permission denied\").");
  }
  return lines;
}

}  // namespace

std::vector<std::string> unit_access_fix(const std::string& group, bool reconnecting) {
  std::vector<std::string> lines = access_steps(group);
  lines.push_back(reconnecting ? "[ERROR] Larkspan takes the unit up by itself once it may open it."
                               : "[ERROR] Then start Larkspan again as your own user (or press OK in Menu > "
                                 "Settings\u2026): it needs no root rights.");
  return lines;
}

#endif  // __linux__

#endif

bool running_as_root() {
#if defined(_WIN32)
  return false;
#else
  // The effective user counts, so a run started through sudo is root too.
  return ::geteuid() == 0;
#endif
}

std::vector<std::string> root_run_lines() {
  if (!running_as_root()) return {};
  std::vector<std::string> lines = {
      "[RUN] Larkspan is not meant to run as root: start it as your own user.",
      "[RUN] This run keeps root's own settings file and log; your user's stay as they are.",
  };
#if defined(__linux__)
  lines.emplace_back("[RUN] If your user may not open the CDU, give it access instead:");
  // Cuts the first 8 characters, so each line of access_steps must start with ERROR_PREFIX.
  // "[ERROR]   run" leaves "  run", which keeps its indent behind the new prefix.
  for (const std::string& line : access_steps("")) lines.push_back("[RUN]   " + line.substr(ERROR_PREFIX.size()));
#endif
  return lines;
}

std::string unit_connection_check() {
#if defined(_WIN32)
  return "[ERROR] Also check that the CDU is connected and visible in Windows.";
#elif defined(__APPLE__)
  return "[ERROR] Also check that the CDU is connected and listed in System Information under USB.";
#else
  return "[ERROR] Also check that the CDU is connected and listed by lsusb.";
#endif
}

std::string unit_listing_hint() {
#if defined(_WIN32)
  return "Device Manager lists the CDU once Windows sees it";
#elif defined(__APPLE__)
  return "System Information lists the CDU under USB once macOS sees it";
#else
  // The colon that follows with no product number makes lsusb match every product of this vendor.
  return "'lsusb -d " + hex_upper(static_cast<unsigned long long>(WINCTRL_VENDOR_ID), 4) +
         ":' lists the CDU once the system sees it";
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
