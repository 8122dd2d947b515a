#pragma once

// A filesystem of a few kilobytes for tests of a full disk: on Linux a test forks, and the child
// mounts a size-limited tmpfs in a mount namespace of its own (as root, or else as the root of a
// user namespace of its own), so that the mount is gone with the child, whatever happens.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace larkspan::testing {

struct SmallFilesystemRun {
  bool ran = false;
  // What the body returned, when it ran; why not, when it did not.
  std::string text;
};

// Mounts a tmpfs of `bytes` over the empty folder `mount_point`, runs `body` with it in a child
// process and hands back what the body returned. The parent sees nothing of the mount.
SmallFilesystemRun run_on_small_filesystem(const std::filesystem::path& mount_point, std::size_t bytes,
                                           const std::function<std::string()>& body);

// Writes filler into `folder` until the filesystem is full; the filler's size.
std::size_t fill_filesystem(const std::filesystem::path& folder);

}  // namespace larkspan::testing
