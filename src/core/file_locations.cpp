#include "core/file_locations.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <system_error>

#include "core/platform.h"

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

}  // namespace

fs::path choose_settings_file(const fs::path& app_dir, const fs::path& user_config_dir, const WritableProbe& writable) {
  fs::path beside = app_dir / SETTINGS_FILE_NAME;
  std::error_code ec;
  if (fs::exists(beside, ec) ||
      (!inside_app_bundle(app_dir) && !installed_by_installer(app_dir) && writable(app_dir))) {
    return beside;
  }
  // No per-user folder known (no home folder at all): stay beside the executable, where the
  // save will report why it cannot write.
  if (user_config_dir.empty()) return beside;
  return user_config_dir / SETTINGS_FILE_NAME;
}

fs::path default_settings_file() { return choose_settings_file(get_app_dir(), user_config_dir()); }

fs::path choose_log_folder(const fs::path& settings_file, const fs::path& user_state_dir,
                           const WritableProbe& writable) {
  std::error_code ec;
  fs::path folder = settings_file.parent_path();
  if (folder.empty()) folder = fs::current_path(ec);
  fs::create_directories(folder, ec);
  if (writable(folder) || user_state_dir.empty()) return folder;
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

}  // namespace larkspan
