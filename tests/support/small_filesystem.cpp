/*
 * Runs a test body in a forked child that first enters a private mount namespace and mounts a
 * tmpfs over the given folder, then sends the body's text to the parent through a pipe. The same
 * pipe carries the reason when the set-up fails, and exit code 2 tells the two cases apart.
 * fill_filesystem uses up the space of a folder and suits a body that runs on such a mount.
 */
#include "support/small_filesystem.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

#if defined(__linux__)
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace larkspan::testing {

namespace fs = std::filesystem;

#if defined(__linux__)

namespace {

// The id map files under /proc take their whole text in one write, so a short write counts as
// failure instead of being continued.
bool write_text(const char* path, std::string_view text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// A mount namespace of the child's own, private, so that nothing mounted in it reaches the
// parent's; empty, or why not.
std::string enter_private_mount_namespace() {
  if (::unshare(CLONE_NEWNS) != 0) {
    // Kept as a string now, because the second unshare overwrites errno.
    const std::string as_root = std::strerror(errno);
    // Without root: as the root of a user namespace, mapped to this user.
    const uid_t user = ::getuid();
    // Both ids are read before the unshare: in the new user namespace they show as the overflow id
    // until the maps are written.
    const gid_t group = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return "no mount namespace (" + as_root + ") nor a user namespace (" + std::strerror(errno) + ")";
    }
    // Without privilege, gid_map can be written only after setgroups is denied, so this order
    // matters. For user 1000 the uid map reads "0 1000 1": id 0 inside stands for id 1000 outside,
    // in a range of one.
    if (!write_text("/proc/self/setgroups", "deny") ||
        !write_text("/proc/self/uid_map", "0 " + std::to_string(user) + " 1") ||
        !write_text("/proc/self/gid_map", "0 " + std::to_string(group) + " 1")) {
      return "cannot map this user into a user namespace";
    }
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("cannot make the mounts private: ") + std::strerror(errno);
  }
  return {};
}

void send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

SmallFilesystemRun run_on_small_filesystem(const fs::path& mount_point, std::size_t bytes,
                                           const std::function<std::string()>& body) {
  int channel[2];
  if (::pipe(channel) != 0) return {false, std::string("no pipe: ") + std::strerror(errno)};
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(channel[0]);
    ::close(channel[1]);
    return {false, std::string("cannot fork: ") + std::strerror(errno)};
  }
  if (child == 0) {
    ::close(channel[0]);
    std::string failure = enter_private_mount_namespace();
    const std::string size = "size=" + std::to_string(bytes);
    if (failure.empty() && ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, size.c_str()) != 0) {
      failure = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    }
    if (!failure.empty()) {
      send_all(channel[1], failure);
      ::_exit(2);
    }
    std::string text;
    int code = 0;
    // A std::exception still counts as a run: its message goes out as the text with exit code 1,
    // and the parent returns it with ran set to true.
    try {
      text = body();
    } catch (const std::exception& error) {
      text = std::string("the body threw: ") + error.what();
      code = 1;
    }
    send_all(channel[1], text);
    ::_exit(code);
  }
  ::close(channel[1]);
  // Reading to the end comes before waitpid: a text larger than the pipe's buffer would otherwise
  // block the child in write while the parent waited for it. The end is seen only because the
  // parent has closed its own copy of the write end.
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(channel[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return {false, "the child did not end"};
  if (WEXITSTATUS(status) == 2) return {false, text};
  return {true, text};
}

#else

SmallFilesystemRun run_on_small_filesystem(const fs::path&, std::size_t, const std::function<std::string()>&) {
  return {false, "a size-limited filesystem is only mounted on Linux"};
}

#endif

std::size_t fill_filesystem(const fs::path& folder) {
  std::ofstream out(folder / "filler", std::ios::binary | std::ios::trunc);
  // Each block is flushed at once, so a full disk shows up in the loop and not later in the
  // stream's buffer. Only blocks that succeeded are counted: eight of them give 4096. The loop
  // ends only when a write fails.
  const std::vector<char> block(512, 'f');
  std::size_t written = 0;
  while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) written += block.size();
  return written;
}

}  // namespace larkspan::testing
