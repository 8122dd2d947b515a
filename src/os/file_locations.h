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

// Whether `folder` belongs to the user running: its owner is this process's effective user.
// Always true on Windows, where the installer's folder is the user's own as well. False for a
// missing folder.
bool folder_is_own(const std::filesystem::path& folder);

using OwnProbe = std::function<bool(const std::filesystem::path&)>;

// Whether `folder` holds an installed program, which keeps no files of its own beside itself,
// for any user, root included (root may write /usr/bin, and a file left there by one run as root
// would be every user's settings from then on): on Windows the installer's copy
// (<folder>/bin beside <folder>/Uninstall.exe); elsewhere a folder under a system prefix (/usr,
// /opt, /bin, /sbin, /lib, /lib64, /snap, /app, /nix/store) or one another user owns. A source
// build in the user's own tree is none.
bool installed_program_folder(const std::filesystem::path& folder, const OwnProbe& own = folder_is_own);

// The settings file without --settings: for an installed program always in `user_config_dir`,
// which is created by the first save; otherwise "larkspan.ini" beside the executable when that
// file exists or `app_dir` is writable (the portable use: a source build, the Windows ZIP; never
// written inside a macOS .app bundle), else in `user_config_dir` too.
std::filesystem::path choose_settings_file(const std::filesystem::path& app_dir,
                                           const std::filesystem::path& user_config_dir,
                                           const WritableProbe& writable = folder_is_writable,
                                           const OwnProbe& own = folder_is_own);
// The same for this process: the executable's folder and this user's configuration folder.
std::filesystem::path default_settings_file();

// The folder for larkspan.log: the settings file's folder (created if missing) when it is
// writable and holds no installed program, otherwise `user_state_dir` (created if missing).
std::filesystem::path choose_log_folder(const std::filesystem::path& settings_file,
                                        const std::filesystem::path& user_state_dir,
                                        const WritableProbe& writable = folder_is_writable,
                                        const OwnProbe& own = folder_is_own);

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
// A run as root takes no HOME or XDG folder that another user owns (sudo -E keeps the user's
// environment): root's files there would shut the user out of them; it uses root's own home.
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
