#include "os/file_replace.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <random>
#include <system_error>
#include <thread>

#include "core/error.h"
#include "core/text.h"
#include "os/file_locations.h"
#include "os/file_owner.h"

namespace larkspan {

namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
// Windows refuses to replace a file that someone has open (this program reading its settings,
// a virus scanner, a backup tool) until they let go: the replacement is tried again for 1 s.
constexpr int REPLACE_ATTEMPTS = 100;
#else
constexpr int REPLACE_ATTEMPTS = 1;
#endif
constexpr auto REPLACE_RETRY_PAUSE = std::chrono::milliseconds(10);

std::string unique_suffix() {
  static std::atomic<unsigned long long> counter{0};
  static const unsigned long long seed = [] {
    std::random_device device;
    const auto now = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    return (static_cast<unsigned long long>(device()) << 32) ^ now;
  }();
  std::mt19937_64 mix(seed + counter.fetch_add(1));
  return hex_upper(mix(), 16);
}

Error write_error(const fs::path& file, const std::string& reason) {
  return Error(ErrorKind::Io, "cannot write " + path_utf8(file) + ": " + reason);
}

// Whether this process may write the file, judged by opening it for writing (which changes
// nothing) rather than by its permission bits.
bool may_write(const fs::path& file) {
  const std::fstream probe(file, std::ios::in | std::ios::out | std::ios::binary);
  return probe.is_open();
}

// Writes the new content over the old from the start and cuts off what is left: the file keeps
// its owner, its permissions and every name it has.
void rewrite_in_place(const fs::path& file, std::string_view content) {
  {
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    if (!out) throw write_error(file, "the file cannot be opened for writing");
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
    if (!out) throw write_error(file, "writing the new content failed");
  }
  std::error_code ec;
  fs::resize_file(file, content.size(), ec);
  if (ec) throw write_error(file, ec.message());
}

// The file a symbolic link ends at, following a chain of links; the file itself need not
// exist. Throws for a loop or an unreadable link.
fs::path link_target(const fs::path& link) {
  constexpr int MAX_LINK_HOPS = 40;
  fs::path at = link;
  std::error_code ec;
  for (int hops = 0; fs::is_symlink(at, ec); ++hops) {
    if (hops == MAX_LINK_HOPS) throw write_error(link, "too many levels of symbolic links");
    const fs::path next = fs::read_symlink(at, ec);
    if (ec) throw write_error(link, ec.message());
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return at;
}

}  // namespace

// The whole file, or nothing when it cannot be opened or read.
std::optional<std::string> read_file_bytes(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    content.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return std::nullopt;
  return content;
}

// Replaces the file's content as a whole. Where it is safe, the new text goes to a temporary
// file in the same folder, which is then renamed over the file, so a failed write never leaves
// it cut short. Where a replacement would lose something, the file is rewritten in place: a
// folder this process may not write, a file with other hard links, or an owner or group that
// the new file could not be given.
void replace_file_content(const fs::path& file, std::string_view content) {
  std::error_code ec;
  const bool linked = fs::is_symlink(file, ec);
  // Keep a link and update what it points to, also when that does not exist yet.
  const fs::path target = linked ? link_target(file) : file;
  const fs::file_status old_status = fs::status(target, ec);
  const bool existed = fs::exists(old_status);
  if (existed) {
    if (!may_write(target)) throw write_error(target, "this user may not write the file");
    if (fs::hard_link_count(target, ec) > 1 && !ec) {
      rewrite_in_place(target, content);
      return;
    }
  }

  if (!existed && target.has_parent_path()) {
    if (linked) {
      // A link into a folder that is not there: the user's link stays as it is.
      if (!fs::is_directory(target.parent_path(), ec)) {
        throw write_error(file, "it links to " + path_utf8(target) + ", whose folder does not exist");
      }
    } else {
      // A settings file in the per-user folder: the folder does not exist before the first save.
      fs::create_directories(target.parent_path(), ec);
    }
  }

  fs::path temp = target;
  temp += ".tmp-" + unique_suffix();
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) {
      const std::string reason = std::error_code(errno, std::generic_category()).message();
      // The folder may be closed to this user while the file itself is open to it.
      if (existed) {
        rewrite_in_place(target, content);
        return;
      }
      throw write_error(target, reason);
    }
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
    out.close();
    if (!out) {
      fs::remove(temp, ec);
      throw write_error(target, "writing the new content failed");
    }
  }
  if (existed) {
    const std::optional<FileOwner> old_owner = file_owner(target);
    const std::optional<FileOwner> new_owner = file_owner(temp);
    if (old_owner && new_owner && *old_owner != *new_owner && !set_file_owner(temp, *old_owner)) {
      fs::remove(temp, ec);
      rewrite_in_place(target, content);
      return;
    }
    fs::permissions(temp, old_status.permissions(), ec);
  }
  fs::rename(temp, target, ec);
  for (int attempt = 1; ec == std::errc::permission_denied && attempt < REPLACE_ATTEMPTS; ++attempt) {
    std::this_thread::sleep_for(REPLACE_RETRY_PAUSE);
    fs::rename(temp, target, ec);
  }
  if (ec) {
    const std::string reason = ec.message();
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw write_error(target, reason);
  }
}

}  // namespace larkspan
