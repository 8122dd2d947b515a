/*
 * Starts Windows programs under Wine from a Linux test and watches them from outside. Each child
 * comes from spawn, which gives it a process group of its own and sends its output to a file.
 * run_command waits for the child and returns that text, while WineProcess leaves it in the
 * background until wait, alive or kill collects its status. The window functions drive X tools
 * through run_command, and the unit folder exchanges reports as lines of hex digits. Waits are
 * polls with a time limit.
 */
#include "wine_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <set>
#include <sstream>
#include <stdexcept>

#include "support/temp_dir.h"
#include "support/wait.h"

extern char** environ;

namespace larkspan::windows {

namespace {

// An empty value counts as missing, so a forgotten setting stops the run here and not later as an
// empty path.
std::string required(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0')
    throw std::runtime_error(std::string("environment variable ") + name + " not set");
  return value;
}

using larkspan::testing::eventually;
using larkspan::testing::read_file;

// How often a wait looks again: at a process, and at a file or a window (each look reads a
// file or runs a command).
constexpr std::chrono::milliseconds SHORT_POLL{10};
constexpr std::chrono::milliseconds FILE_POLL{50};

// Starts argv with its standard output to `output` (and standard error with it when
// `errors_too`), in `folder`, with `extra` added to the environment.
pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& output, bool errors_too,
            const std::filesystem::path& folder, const std::map<std::string, std::string>& extra) {
  // All strings and pointer arrays are built before fork. The child then makes only plain system
  // calls, because allocating there could hang if another thread held the heap lock at the fork.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto name = text.substr(0, text.find('='));
    // An inherited entry whose name is in `extra` is left out, so the name occurs once and the new
    // value is the one found.
    if (extra.count(name) == 0) environment.push_back(text);
  }
  for (const auto& [name, value] : extra) environment.push_back(name + "=" + value);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  // These pointers lead into the strings of `environment`, which must not change from here until
  // execve.
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::setpgid(0, 0);  // its own group, so that kill() reaches wine's helpers too
    // Opened before chdir, so a relative output path still means the caller's current folder.
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      if (errors_too) ::dup2(fd, 2);
    }
    // A program that reads its input gets end of file at once and cannot wait on the test's
    // terminal.
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    // Exit status 126 means the folder could not be entered, 127 that execve failed. execve does
    // not search PATH, so argv[0] must be a path, and a relative one is resolved from the new
    // folder.
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace

WinePaths WinePaths::from_environment() {
  WinePaths paths;
  paths.wine_run = required("LK_WINE_RUN");
  paths.prefix = required("LK_WINEPREFIX");
  paths.zip = required("LK_WIN_ZIP");
  paths.installer = required("LK_WIN_INSTALLER");
  paths.fake_hidapi = required("LK_WIN_FAKE_HIDAPI");
  paths.symbols = required("LK_WIN_SYMBOLS");
  paths.work = required("LK_WORK");
  return paths;
}

std::filesystem::path WinePaths::user_folder() const {
  const char* user = std::getenv("USER");
  return prefix / "drive_c" / "users" / (user != nullptr && *user != '\0' ? user : "root");
}

std::string windows_path(const std::filesystem::path& path) {
  // The absolute path supplies the slash after the colon: /tmp/a becomes Z:\tmp\a.
  std::string text = "Z:" + std::filesystem::absolute(path).string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

std::optional<std::string> run_command(const std::vector<std::string>& argv, double timeout_seconds) {
  char name[] = "/tmp/larkspan-command-XXXXXX";
  // mkstemp fills in the X's of `name` and creates the file; spawn then reopens it by that name.
  const int fd = ::mkstemp(name);
  if (fd < 0) return std::nullopt;
  ::close(fd);
  const std::filesystem::path output = name;
  const pid_t pid = spawn(argv, output, false, {}, {});
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child runs. On time-out the whole group is killed,
  // and the blocking waitpid then keeps the child from staying a zombie.
  if (!eventually([&] { return ::waitpid(pid, &status, WNOHANG) != 0; }, timeout_seconds, SHORT_POLL)) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    std::filesystem::remove(output);
    return std::nullopt;
  }
  std::string text = read_file(output);
  std::filesystem::remove(output);
  // Death by a signal also counts as failure. A successful command that prints nothing gives an
  // empty string, not nullopt.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

// Keeps only a reference to `paths`, which must outlive this object.
WineProcess::WineProcess(const WinePaths& paths, std::filesystem::path output)
    : paths_(paths), output_(std::move(output)) {}

WineProcess::~WineProcess() { kill(); }

// wine_run is the program executed, and the Windows program is its first argument. Call this only
// when no earlier program is running, since pid_ is overwritten.
void WineProcess::start(const std::filesystem::path& program, const std::vector<std::string>& args,
                        const std::filesystem::path& folder, const std::map<std::string, std::string>& environment) {
  std::vector<std::string> argv{paths_.wine_run.string(), program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  started_ = std::chrono::steady_clock::now();
  pid_ = spawn(argv, output_, true, folder, environment);
  status_ = -1;
}

// Also collects the status of an ended process. pid_ then becomes -1, so a number the system may
// reuse is not waited for or signalled again.
bool WineProcess::alive() {
  if (pid_ < 0) return false;
  if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

// An exit status of 3 gives 3; death by SIGKILL (9) gives 128 + 9 = 137. status_ is kept, so
// asking again after the end gives the same answer.
std::optional<int> WineProcess::wait(double timeout_seconds) {
  if (!eventually([this] { return !alive(); }, timeout_seconds, SHORT_POLL)) return std::nullopt;
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  return 128 + (WIFSIGNALED(status_) ? WTERMSIG(status_) : 0);
}

void WineProcess::kill() {
  if (!alive()) return;
  ::kill(-pid_, SIGKILL);
  ::waitpid(pid_, &status_, 0);
  pid_ = -1;
}

std::string WineProcess::output() const { return read_file(output_); }

std::optional<XWindow> find_window(const std::string& title, double timeout_seconds) {
  std::optional<XWindow> found;
  const auto look = [&] {
    // xdotool takes the name as a regular expression; the anchors keep it from matching part of a
    // longer title.
    const auto ids = run_command({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, 10);
    if (!ids) return false;
    std::istringstream lines(*ids);
    std::string id;
    if (!std::getline(lines, id) || id.empty()) return false;
    const auto geometry = run_command({"/usr/bin/xdotool", "getwindowgeometry", "--shell", id}, 10);
    if (!geometry) return false;
    XWindow window{id};
    std::istringstream values(*geometry);
    for (std::string line; std::getline(values, line);) {
      const auto equals = line.find('=');
      if (equals == std::string::npos) continue;
      const std::string name = line.substr(0, equals);
      // For "WIDTH=800", `equals` is 5 and the number is read from position 6.
      const int value = std::atoi(line.c_str() + equals + 1);
      if (name == "X") window.x = value;
      if (name == "Y") window.y = value;
      if (name == "WIDTH") window.width = value;
      if (name == "HEIGHT") window.height = value;
    }
    found = window;
    return true;
  };
  // The result can be ignored: `found` is set only by a look that succeeded.
  eventually(look, timeout_seconds, FILE_POLL);
  return found;
}

bool click_in_window(const XWindow& window, int x, int y) {
  return run_command({"/usr/bin/xdotool", "mousemove", "--window", window.id, std::to_string(x), std::to_string(y),
                      "click", "1"},
                     10)
      .has_value();
}

int save_window_picture(const XWindow& window, const std::filesystem::path& png) {
  if (!run_command({"/usr/bin/import", "-window", window.id, png.string()}, 30)) return 0;
  // %k is the number of distinct colors, so a picture of one flat color gives 1.
  const auto colors = run_command({"/usr/bin/identify", "-format", "%k", png.string()}, 30);
  return colors ? std::atoi(colors->c_str()) : 0;
}

// Deletes the folder with everything in it, so construct this before starting the program that
// uses it.
FakeUnitFolder::FakeUnitFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
  // A kept work folder (LK_WORK) may hold an earlier run's reports and keys.
  std::filesystem::remove_all(folder_);
  std::filesystem::create_directories(folder_);
}

std::vector<std::vector<std::uint8_t>> FakeUnitFolder::written() const {
  std::vector<std::vector<std::uint8_t>> reports;
  std::istringstream lines(read_file(folder_ / "written.hex"));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::uint8_t> report;
    // Two digits make a byte: "01ff" gives 1 and 255. A last digit without a partner is not read.
    for (std::size_t i = 0; i + 1 < line.size(); i += 2) {
      report.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
    }
    reports.push_back(std::move(report));
  }
  return reports;
}

void FakeUnitFolder::push_input(const std::vector<std::uint8_t>& report) {
  static const char digits[] = "0123456789abcdef";
  std::string line;
  for (const auto byte : report) {
    // High half first: 0xA5 becomes "a5", the order written() also reads.
    line += digits[byte >> 4];
    line += digits[byte & 0x0F];
  }
  line += '\n';
  // One write of the whole line, appended, so the reader never sees half of it as a line.
  const int fd = ::open((folder_ / "keys.hex").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) throw std::runtime_error("cannot open keys.hex");
  const auto written = ::write(fd, line.data(), line.size());
  ::close(fd);
  if (written != static_cast<ssize_t>(line.size())) throw std::runtime_error("cannot write keys.hex");
}

// Counts all reports in the file, not just those added since the call.
bool FakeUnitFolder::wait_for_written(std::size_t count, double timeout_seconds) const {
  return eventually([&] { return written().size() >= count; }, timeout_seconds, FILE_POLL);
}

bool wait_for_line_in(const std::filesystem::path& path, const std::string& line, double timeout_seconds) {
  const auto has_line = [&] {
    std::istringstream lines(read_file(path));
    for (std::string text; std::getline(lines, text);) {
      // Windows programs often end lines with CR LF; getline removes only the LF.
      if (!text.empty() && text.back() == '\r') text.pop_back();
      if (text == line) return true;
    }
    return false;
  };
  return eventually(has_line, timeout_seconds, FILE_POLL);
}

}  // namespace larkspan::windows
