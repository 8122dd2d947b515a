#pragma once

// Acting as a second, unprivileged user in tests of file permissions and ownership: on POSIX
// systems a test that runs as root forks and switches the child to another user and group.
// Elsewhere the functions report that they cannot.

#include <filesystem>
#include <functional>
#include <optional>

namespace larkspan::testing {

// The user and group ids of the second user ("nobody" on most systems).
inline constexpr unsigned SECOND_USER_ID = 65534;

// True when this process runs as root, so that it may act as another user and give files away.
bool running_as_root();

// Runs `body` in a child process under `user` and `group` (with no supplementary groups) and
// returns the child's exit code, the value `body` returned; none when that is not possible here.
std::optional<int> run_as_user(unsigned user, unsigned group, const std::function<int()>& body);

// Gives `path` (not what a link points to) to `user` and `group`; false when that is not possible here.
bool give_to_user(const std::filesystem::path& path, unsigned user, unsigned group);

// What a test compares of a file besides its text.
struct FileFacts {
  unsigned long long user = 0;
  unsigned long long group = 0;
  unsigned mode = 0;  // permission bits
  unsigned long long links = 0;
  unsigned long long inode = 0;  // the same while the file is rewritten in place
};
std::optional<FileFacts> file_facts(const std::filesystem::path& path);

}  // namespace larkspan::testing
