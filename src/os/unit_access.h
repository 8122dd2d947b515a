#pragma once

#include <optional>
#include <string>
#include <vector>

namespace larkspan {

// A device node as `ls -l` shows it, for telling the user why a unit cannot be opened.
struct DeviceNode {
  // "/dev/hidraw3 (owner root:root, mode crw-------)".
  std::string description;
  // The node's group by name (its number where it has no name).
  std::string group;
};

// The node at `path` as the system has it; none where the system has no such nodes (Windows,
// macOS, whose unit paths are no files) or the path cannot be looked at.
std::optional<DeviceNode> describe_device_node(const std::string& path);

// The node at `path` when this user may not open it for reading and writing; none when the
// user may, or when the reason it cannot be opened is another.
std::optional<DeviceNode> denied_device_node(const std::string& path);

#if defined(__linux__)
// What the user does to get access to a unit whose node has `group` (the udev rule, or joining
// the group), then what follows the fix: with `reconnecting` the run takes the unit up by itself,
// otherwise Larkspan is started again as the user. The lines the log shows after "no
// permission"; none suggests running Larkspan itself with sudo. Only on Linux is a unit a device
// node whose permissions can keep this user out; elsewhere the system never refuses it so.
std::vector<std::string> unit_access_fix(const std::string& group, bool reconnecting);
#endif

// Whether this process runs as root (effective user 0); never on Windows.
bool running_as_root();

// The lines a run as root logs at its start: that Larkspan is not meant to run so, that this
// run keeps root's own files apart from the user's, and (on Linux) how to give the user access
// to the unit instead. Empty for any other user.
std::vector<std::string> root_run_lines();

// The line that tells where the system lists the units it sees, in this system's words.
std::string unit_listing_hint();

// The line that asks the user to check the unit is connected, in this system's words.
std::string unit_connection_check();

// What to try when the unit is there but cannot be opened for another reason; empty where
// there is nothing to add.
std::string unit_open_hint();

}  // namespace larkspan
