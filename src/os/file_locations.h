#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace larkspan {

// Where the program keeps its settings file and its log file when no --settings is given.

inline constexpr const char* SETTINGS_FILE_NAME = "larkspan.ini";

// Whether a new file can be created in `folder`: tried by creating and removing a small file,
// which also covers access rules and read-only drives. False for a missing folder.
bool folder_is_writable(const std::filesystem::path& folder);

using WritableProbe = std::function<bool(const std::filesystem::path&)>;

// The settings file without --settings: "larkspan.ini" beside the executable when that file
// exists or `app_dir` is writable (the portable use; never inside a macOS .app bundle or the
// Windows installer's folder, which holds its Uninstall.exe above bin/),
// otherwise in `user_config_dir`, which is created by the first save.
std::filesystem::path choose_settings_file(const std::filesystem::path& app_dir,
                                           const std::filesystem::path& user_config_dir,
                                           const WritableProbe& writable = folder_is_writable);
// The same for this process: the executable's folder and this user's configuration folder.
std::filesystem::path default_settings_file();

// The folder for larkspan.log: the settings file's folder (created if missing) when it is
// writable, otherwise `user_state_dir` (created if missing).
std::filesystem::path choose_log_folder(const std::filesystem::path& settings_file,
                                        const std::filesystem::path& user_state_dir,
                                        const WritableProbe& writable = folder_is_writable);

// The start-up line that names the settings file in use.
std::string settings_file_line(const std::filesystem::path& settings_file);

// An XDG base folder: `value` when it is an absolute path, otherwise `home` / `fallback`
// (relative values are ignored, as the XDG rules require). Empty when neither is usable.
std::filesystem::path xdg_base_folder(std::optional<std::string_view> value, const std::filesystem::path& home,
                                      const std::filesystem::path& fallback);

// A path as UTF-8 text, for log lines and messages.
std::string path_utf8(const std::filesystem::path& path);

// The running executable, and the folder that holds it.
std::filesystem::path get_executable_path();
std::filesystem::path get_app_dir();

// This user's folders for Larkspan's files (not created here); empty when the system names none.
// Configuration: $XDG_CONFIG_HOME/larkspan or ~/.config/larkspan; %APPDATA%\Larkspan;
// ~/Library/Application Support/Larkspan.
std::filesystem::path user_config_dir();
// The XDG configuration base folder: $XDG_CONFIG_HOME or ~/.config (the desktop's autostart
// entries are in its autostart/); empty on Windows and when there is no home folder.
std::filesystem::path xdg_config_home();
// State such as the log: $XDG_STATE_HOME/larkspan or ~/.local/state/larkspan;
// %LOCALAPPDATA%\Larkspan; ~/Library/Logs/Larkspan.
std::filesystem::path user_state_dir();
// The per-user folder of the lock files (units, log files), one and the same for every run of
// this user whatever its environment, so that a run from the desktop and one from cron or ssh
// find each other's locks: ~/.local/state/larkspan/run, whatever XDG_RUNTIME_DIR and
// XDG_STATE_HOME say; on macOS the user's own temporary folder (the one TMPDIR normally names,
// asked of the system) /Larkspan, else ~/Library/Caches/Larkspan; %LOCALAPPDATA%\Larkspan\Run.
std::filesystem::path user_runtime_dir();

}  // namespace larkspan
