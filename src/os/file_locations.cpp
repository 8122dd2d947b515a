#include "os/file_locations.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#endif
#if !defined(_WIN32)
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace larkspan {

namespace fs = std::filesystem;

bool folder_is_writable(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return false;
  // A name no other run picks at the same moment.
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const fs::path probe =
      folder / (".larkspan-write-test-" + std::to_string(stamp) + "-" + std::to_string(counter.fetch_add(1)));
  bool created = false;
  {
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    created = static_cast<bool>(out);
  }
  fs::remove(probe, ec);
  return created;
}

namespace {

// The executable's folder inside a macOS application bundle (X.app/Contents/MacOS). A file
// written there would break the bundle's signature, so the bundle never counts as writable.
bool inside_app_bundle(const fs::path& app_dir) {
  const fs::path contents = app_dir.parent_path();
  return app_dir.filename() == "MacOS" && contents.filename() == "Contents" &&
         contents.parent_path().extension() == ".app";
}

// The Windows installer's copy (<folder>/bin/larkspan.exe beside <folder>/Uninstall.exe): it
// installs for one user into a folder that user may write, but an installed program keeps its
// settings per user, where an update or an uninstall leaves them alone.
bool installed_by_installer(const fs::path& app_dir) {
  std::error_code ec;
  return app_dir.filename() == "bin" && fs::is_regular_file(app_dir.parent_path() / "Uninstall.exe", ec);
}

#if !defined(_WIN32)
// Where packages and system installs put programs. Compared by whole path elements, so /usr2 or
// /home/me/usr are none of them. The executable's own path comes resolved from the system.
constexpr std::array<const char*, 9> SYSTEM_PREFIXES = {"/usr",   "/opt",  "/bin", "/sbin",     "/lib",
                                                        "/lib64", "/snap", "/app", "/nix/store"};

bool under_system_prefix(const fs::path& folder) {
  std::error_code ec;
  fs::path absolute = fs::absolute(folder, ec);
  if (ec) absolute = folder;
  const fs::path normal = absolute.lexically_normal();
  return std::any_of(SYSTEM_PREFIXES.begin(), SYSTEM_PREFIXES.end(), [&normal](const char* text) {
    const fs::path prefix(text);
    return std::mismatch(prefix.begin(), prefix.end(), normal.begin(), normal.end()).first == prefix.end();
  });
}
#endif

}  // namespace

bool folder_is_own(const fs::path& folder) {
#if defined(_WIN32)
  std::error_code ec;
  return fs::is_directory(folder, ec);
#else
  struct stat info {};
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
#endif
}

bool installed_program_folder(const fs::path& folder, const OwnProbe& own) {
  if (installed_by_installer(folder)) return true;
#if defined(_WIN32)
  (void)own;
  return false;
#else
  return under_system_prefix(folder) || !own(folder);
#endif
}

fs::path choose_settings_file(const fs::path& app_dir, const fs::path& user_config_dir, const WritableProbe& writable,
                              const OwnProbe& own) {
  fs::path beside = app_dir / SETTINGS_FILE_NAME;
  // No per-user folder known (no home folder at all): stay beside the executable, where the
  // save will report why it cannot write.
  if (user_config_dir.empty()) return beside;
  if (!installed_program_folder(app_dir, own)) {
    std::error_code ec;
    if (fs::exists(beside, ec) || (!inside_app_bundle(app_dir) && writable(app_dir))) return beside;
  }
  return user_config_dir / SETTINGS_FILE_NAME;
}

fs::path default_settings_file() { return choose_settings_file(get_app_dir(), user_config_dir()); }

fs::path choose_log_folder(const fs::path& settings_file, const fs::path& user_state_dir, const WritableProbe& writable,
                           const OwnProbe& own) {
  std::error_code ec;
  fs::path folder = settings_file.parent_path();
  if (folder.empty()) folder = fs::current_path(ec);
  fs::create_directories(folder, ec);
  if (user_state_dir.empty() || (writable(folder) && !installed_program_folder(folder, own))) return folder;
  fs::create_directories(user_state_dir, ec);
  return user_state_dir;
}

std::string settings_file_line(const fs::path& settings_file) {
  return "[CONFIG] Settings file: " + path_utf8(settings_file);
}

fs::path xdg_base_folder(std::optional<std::string_view> value, const fs::path& home, const fs::path& fallback) {
  if (value && !value->empty()) {
    fs::path given{std::string(*value)};
    if (given.is_absolute()) return given;
  }
  if (home.empty()) return {};
  return home / fallback;
}

std::string path_utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

std::filesystem::path get_executable_path() {
  std::error_code ec;
#if defined(_WIN32)
  std::vector<wchar_t> buffer(32768);
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n > 0) return std::filesystem::path(std::wstring(buffer.data(), n));
#elif defined(__APPLE__)
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) == 0) {
    return std::filesystem::weakly_canonical(std::filesystem::path(buffer.data()), ec);
  }
#else
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return exe;
#endif
  return {};
}

std::filesystem::path get_app_dir() {
  const auto executable = get_executable_path();
  if (!executable.empty()) return executable.parent_path();
  std::error_code ec;
  return std::filesystem::current_path(ec);
}

namespace {

#if defined(_WIN32)
// A folder named by an environment variable, read as UTF-16 so that any user name works.
std::filesystem::path windows_folder(const wchar_t* variable) {
  const wchar_t* value = _wgetenv(variable);
  if (value == nullptr || *value == L'\0') return {};
  return std::filesystem::path(value) / L"Larkspan";
}
#else
std::optional<std::string_view> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

// Whether root runs with a folder of another user's: the owner of `folder`, or of its nearest
// parent that exists, is not root.
bool another_users_folder_for_root(const std::filesystem::path& folder) {
  if (::geteuid() != 0 || !folder.is_absolute()) return false;
  for (std::filesystem::path at = folder;; at = at.parent_path()) {
    struct stat info {};
    if (::stat(at.c_str(), &info) == 0) return info.st_uid != 0;
    if (at == at.parent_path()) return false;
  }
}

// A folder the environment names for this user's files; for root, none of another user's.
std::optional<std::string_view> folder_variable(const char* name) {
  const auto value = environment(name);
  if (value && another_users_folder_for_root(std::filesystem::path(std::string(*value)))) return std::nullopt;
  return value;
}

// $HOME, or the account's home folder when HOME is not set (or, for root, names another user's).
std::filesystem::path home_folder() {
  if (const auto home = folder_variable("HOME"); home && !home->empty()) {
    return std::filesystem::path(std::string(*home));
  }
  if (const passwd* entry = getpwuid(geteuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return {};
}

#if defined(__APPLE__)
// An absolute path to a folder this process may create files in.
bool usable_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  return folder.is_absolute() && std::filesystem::is_directory(folder, ec) &&
         ::access(folder.c_str(), W_OK | X_OK) == 0;
}
#endif
#endif

}  // namespace

std::filesystem::path user_config_dir() {
#if defined(_WIN32)
  return windows_folder(L"APPDATA");
#elif defined(__APPLE__)
  const auto home = home_folder();
  return home.empty() ? home : home / "Library" / "Application Support" / "Larkspan";
#else
  const auto base = xdg_base_folder(folder_variable("XDG_CONFIG_HOME"), home_folder(), ".config");
  return base.empty() ? base : base / "larkspan";
#endif
}

std::filesystem::path xdg_config_home() {
#if defined(_WIN32)
  return {};
#else
  return xdg_base_folder(folder_variable("XDG_CONFIG_HOME"), home_folder(), ".config");
#endif
}

std::filesystem::path user_state_dir() {
#if defined(_WIN32)
  return windows_folder(L"LOCALAPPDATA");
#elif defined(__APPLE__)
  const auto home = home_folder();
  return home.empty() ? home : home / "Library" / "Logs" / "Larkspan";
#else
  const auto base =
      xdg_base_folder(folder_variable("XDG_STATE_HOME"), home_folder(), std::filesystem::path(".local") / "state");
  return base.empty() ? base : base / "larkspan";
#endif
}

std::filesystem::path user_runtime_dir() {
#if defined(_WIN32)
  const auto base = windows_folder(L"LOCALAPPDATA");
  return base.empty() ? base : base / L"Run";
#elif defined(__APPLE__)
  // The per-user temporary folder that TMPDIR names in a login session, asked of the system so
  // that a run without TMPDIR (ssh, launchd) finds the same one.
  std::vector<char> buffer(1024, '\0');
  const std::size_t size = confstr(_CS_DARWIN_USER_TEMP_DIR, buffer.data(), buffer.size());
  if (size > 0 && size <= buffer.size()) {
    const std::filesystem::path folder{std::string(buffer.data())};
    if (usable_folder(folder)) return folder / "Larkspan";
  }
  const auto home = home_folder();
  return home.empty() ? home : home / "Library" / "Caches" / "Larkspan";
#else
  // Not $XDG_RUNTIME_DIR, which a cron or ssh run may lack, nor $XDG_STATE_HOME, which a shell's
  // start-up file may set; not the shared /tmp either, where another user could put a folder
  // or link of theirs first.
  const auto home = home_folder();
  return home.empty() ? home : home / ".local" / "state" / "larkspan" / "run";
#endif
}

}  // namespace larkspan
