#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace larkspan::windows {

// Where the Windows build's parts are, from the environment that scripts/test-windows-program
// sets.
struct WinePaths {
  std::filesystem::path wine_run;     // LK_WINE_RUN: runs a Windows program in the build's Wine configuration
  std::filesystem::path prefix;       // LK_WINEPREFIX: that configuration's folder
  std::filesystem::path zip;          // LK_WIN_ZIP: the portable package
  std::filesystem::path installer;    // LK_WIN_INSTALLER: the NSIS installer
  std::filesystem::path fake_hidapi;  // LK_WIN_FAKE_HIDAPI: the stand-in hidapi DLL (one virtual unit)
  std::filesystem::path symbols;      // LK_WIN_SYMBOLS: the packaged larkspan.exe's debugging symbols
  std::filesystem::path work;         // LK_WORK: a writable folder for the runs

  static WinePaths from_environment();
  // The Windows user's folders inside the prefix.
  std::filesystem::path user_folder() const;
  std::filesystem::path appdata() const { return user_folder() / "AppData" / "Roaming"; }
  std::filesystem::path local_appdata() const { return user_folder() / "AppData" / "Local"; }
};

// A Linux path as Wine's Z: drive names it.
std::string windows_path(const std::filesystem::path& path);

// Runs a command to its end; its standard output, or nullopt when it fails or times out.
std::optional<std::string> run_command(const std::vector<std::string>& argv, double timeout_seconds = 60.0);

// One Windows program run under Wine in the background, its console output in a file.
class WineProcess {
 public:
  WineProcess(const WinePaths& paths, std::filesystem::path output);
  ~WineProcess();
  WineProcess(const WineProcess&) = delete;
  WineProcess& operator=(const WineProcess&) = delete;

  // Starts `program` with `args` in `folder`, with `environment` added to this process's own.
  void start(const std::filesystem::path& program, const std::vector<std::string>& args,
             const std::filesystem::path& folder, const std::map<std::string, std::string>& environment = {});
  bool alive();
  // Waits for the end; the exit status, or nullopt on time-out (the process keeps running).
  std::optional<int> wait(double timeout_seconds);
  // Ends it at once (the wine loader and with it the Windows process).
  void kill();
  std::string output() const;
  std::chrono::steady_clock::time_point started_at() const { return started_; }

 private:
  const WinePaths& paths_;
  std::filesystem::path output_;
  pid_t pid_ = -1;
  int status_ = -1;
  std::chrono::steady_clock::time_point started_;
};

// The X display's windows, by title, through xdotool.
struct XWindow {
  std::string id;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
// The first visible window whose title is exactly `title`; waits up to `timeout_seconds`.
std::optional<XWindow> find_window(const std::string& title, double timeout_seconds);
// Clicks the left button at (x, y) inside the window.
bool click_in_window(const XWindow& window, int x, int y);
// Saves the window's picture as a PNG file; its count of distinct colors, 0 on failure.
int save_window_picture(const XWindow& window, const std::filesystem::path& png);

// The unit as the stand-in hidapi DLL leaves it in its folder: the reports written so far, and
// input reports for the program to read.
class FakeUnitFolder {
 public:
  // An empty folder: whatever an earlier run left there goes.
  explicit FakeUnitFolder(std::filesystem::path folder);
  const std::filesystem::path& folder() const { return folder_; }
  std::vector<std::vector<std::uint8_t>> written() const;
  void push_input(const std::vector<std::uint8_t>& report);
  // Waits until `count` reports have been written; false on time-out.
  bool wait_for_written(std::size_t count, double timeout_seconds) const;

 private:
  std::filesystem::path folder_;
};

// Waits until the file holds `line` as a whole line; false on time-out.
bool wait_for_line_in(const std::filesystem::path& path, const std::string& line, double timeout_seconds);

}  // namespace larkspan::windows
