#include "core/platform.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_locations.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#endif
#if !defined(_WIN32)
#include <pwd.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace larkspan {

std::filesystem::path get_app_dir() {
  std::error_code ec;
#if defined(_WIN32)
  std::vector<wchar_t> buffer(32768);
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n > 0) return std::filesystem::path(std::wstring(buffer.data(), n)).parent_path();
#elif defined(__APPLE__)
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) == 0) {
    return std::filesystem::weakly_canonical(std::filesystem::path(buffer.data()), ec).parent_path();
  }
#else
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return exe.parent_path();
#endif
  return std::filesystem::current_path(ec);
}

namespace {
std::atomic<bool (*)(OutsideStop) noexcept> termination_request{nullptr};
std::atomic<void (*)()> termination_wait{nullptr};

#if defined(_WIN32)
BOOL WINAPI on_console_event(DWORD event) {
  const auto request = termination_request.load();
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (request != nullptr) request(OutsideStop::Interrupt);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (request != nullptr) request(OutsideStop::Termination);
      if (const auto wait = termination_wait.load()) wait();
      return TRUE;
    default:
      return FALSE;
  }
}
#else
extern "C" void on_termination_signal(int signal_number) {
  const auto request = termination_request.load();
  const OutsideStop kind = signal_number == SIGTERM ? OutsideStop::Termination : OutsideStop::Interrupt;
  const bool taken = request != nullptr && request(kind);
  if (!taken && signal_number == SIGTERM) {
    // No bridge runs, so nothing is left to save: the default action ends the process.
    std::signal(SIGTERM, SIG_DFL);
    std::raise(SIGTERM);
  }
}
#endif
}  // namespace

bool install_termination_handlers(bool (*on_request)(OutsideStop) noexcept, void (*wait_for_orderly_end)()) {
  termination_request.store(on_request);
  termination_wait.store(wait_for_orderly_end);
#if defined(_WIN32)
  return SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
#else
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
#endif
}

void clear_console() {
#if defined(_WIN32)
  // A windowed program without a console would open one just to run "cls".
  if (GetConsoleWindow() == nullptr) return;
  const int status = std::system("cls");
#else
  const int status = std::system("clear");
#endif
  (void)status;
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

// $HOME, or the account's home folder when HOME is not set.
std::filesystem::path home_folder() {
  if (const auto home = environment("HOME"); home && !home->empty()) return std::filesystem::path(std::string(*home));
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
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
  const auto base = xdg_base_folder(environment("XDG_CONFIG_HOME"), home_folder(), ".config");
  return base.empty() ? base : base / "larkspan";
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
      xdg_base_folder(environment("XDG_STATE_HOME"), home_folder(), std::filesystem::path(".local") / "state");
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
