/*
 * Forks a child that gives up its ids for another user's, runs a test's body there and passes the
 * result back as an exit code; helpers hand a file over and read its ownership, mode, link count
 * and inode. The Windows branch answers false or none throughout.
 */
#include "support/other_user.h"

#if !defined(_WIN32)
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace larkspan::testing {

#if defined(_WIN32)

bool running_as_root() { return false; }

std::optional<int> run_as_user(unsigned, unsigned, const std::function<int()>&) { return std::nullopt; }

bool give_to_user(const std::filesystem::path&, unsigned, unsigned) { return false; }

std::optional<FileFacts> file_facts(const std::filesystem::path&) { return std::nullopt; }

#else

bool running_as_root() { return ::geteuid() == 0; }

// The exit status keeps only 8 bits, so a body that returns 256 reads back as 0. 125 is reserved
// for a failed switch of ids and comes back as none.
std::optional<int> run_as_user(unsigned user, unsigned group, const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    // The group goes first: after the user switch the process may no longer change it.
    if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0) ::_exit(125);
    int code = 126;
    // An exception must not leave this block, or the child would unwind into its own copy of the
    // test run.
    try {
      code = body();
    } catch (...) {
      code = 127;
    }
    ::_exit(code);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return std::nullopt;
  if (WEXITSTATUS(status) == 125) return std::nullopt;
  return WEXITSTATUS(status);
}

bool give_to_user(const std::filesystem::path& path, unsigned user, unsigned group) {
  return ::lchown(path.c_str(), user, group) == 0;
}

std::optional<FileFacts> file_facts(const std::filesystem::path& path) {
  struct stat info {};
  // stat follows a link, unlike lchown above, so for a link these facts are its target's.
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileFacts{static_cast<unsigned long long>(info.st_uid), static_cast<unsigned long long>(info.st_gid),
                   static_cast<unsigned>(info.st_mode & 07777), static_cast<unsigned long long>(info.st_nlink),
                   static_cast<unsigned long long>(info.st_ino)};
}

#endif

}  // namespace larkspan::testing
