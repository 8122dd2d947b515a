#include "os/file_replace.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <limits>
#include <random>
#include <system_error>
#include <thread>

#include "core/error.h"
#include "core/text.h"
#include "os/file_locations.h"
#include "os/file_owner.h"
#include "os/regular_file.h"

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

// The rest of the open file from where it stands, or nothing when reading fails. Throws a
// FileTooLarge past `max_bytes`, also for a file that grows while it is read.
std::optional<std::string> read_rest(RegularFile& file, const fs::path& path, std::uintmax_t max_bytes) {
  const std::optional<std::uintmax_t> size = file.size();
  if (size && *size > max_bytes) throw FileTooLarge(path, *size, max_bytes);
  std::string content;
  if (size) content.reserve(static_cast<std::size_t>(*size));
  char buffer[16384];
  while (true) {
    const std::optional<std::size_t> got = file.read(buffer, sizeof buffer);
    if (!got) return std::nullopt;
    if (*got == 0) return content;
    content.append(buffer, *got);
    if (content.size() > max_bytes) throw FileTooLarge(path, content.size(), max_bytes);
  }
}

// Writes the new content over the old: the file keeps its owner, its permissions and every
// name it has. The old content stays until the new content is known to fit: a longer content
// first extends the file by its new tail (all the new space it takes), which a failure cuts
// off again, and only then overwrites the start. Should overwriting fail after all (a disk
// that allocates anew on every write), the old bytes are written back.
void rewrite_in_place(const fs::path& path, std::string_view content) {
  RegularFile file(path, RegularFile::Access::ReadWrite);
  if (!file.is_open()) throw write_error(path, file.problem());
  const std::optional<std::string> old = read_rest(file, path, std::numeric_limits<std::uintmax_t>::max());
  if (!old) throw write_error(path, "reading the old content failed: " + file.problem());
  const std::size_t kept = std::min(old->size(), content.size());
  if (content.size() > old->size() && !(file.write_at(old->size(), content.substr(kept)) && file.sync())) {
    const std::string reason = file.problem();
    file.resize(old->size());
    file.sync();
    throw write_error(path, reason + "; the file is as it was");
  }
  if (!(file.write_at(0, content.substr(0, kept)) && file.resize(content.size()) && file.sync())) {
    const std::string reason = file.problem();
    const bool restored = file.write_at(0, *old) && file.resize(old->size()) && file.sync();
    throw write_error(path,
                      reason + (restored ? "; the file is as it was" : "; its old content could not be put back"));
  }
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

FileTooLarge::FileTooLarge(const fs::path& path, std::uintmax_t size, std::uintmax_t max_bytes)
    : Error(ErrorKind::Io,
            path_utf8(path) + " holds " + std::to_string(size) + " bytes, more than " + std::to_string(max_bytes)),
      size_(size) {}

std::optional<std::string> read_file_bytes(const fs::path& path, std::uintmax_t max_bytes) {
  RegularFile file(path, RegularFile::Access::Read);
  if (!file.is_open()) return std::nullopt;
  return read_rest(file, path, max_bytes);
}

void replace_file_content(const fs::path& file, std::string_view content) {
  std::error_code ec;
  const bool linked = fs::is_symlink(file, ec);
  // Keep a link and update what it points to, also when that does not exist yet.
  const fs::path target = linked ? link_target(file) : file;
  const fs::file_status old_status = fs::status(target, ec);
  const bool existed = fs::exists(old_status);
  // Renamed over, a device or a FIFO would become a plain file; written into, it would take
  // the text elsewhere or wait for a reader.
  if (const auto refused = not_a_regular_file(target)) throw write_error(target, *refused);
  if (existed) {
    // Judged by opening the file for writing (which changes nothing), not by its permission bits.
    if (!RegularFile(target, RegularFile::Access::ReadWrite).is_open()) {
      throw write_error(target, "this user may not write the file");
    }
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
