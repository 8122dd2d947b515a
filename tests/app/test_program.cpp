// The built program answering --version, --help and a faulty command line: at once, without a
// window (the Qt platform named here does not exist, so making one would fail) and without
// clearing the console.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/app_info.h"
#include "os/instance_channel.h"
#include "support/other_user.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

// The program is only built with the window (LARKSPAN_BUILD_UI).
#if defined(LARKSPAN_PROGRAM)
namespace larkspan::testing {
namespace {

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs the program with `args` through the shell, with a terminal type set so that a console
// clear would write its escape sequence.
Outcome run_program(const std::string& args) {
  TempDir dir;
  const auto out = dir / "out.txt";
  const auto err = dir / "err.txt";
  const std::string command = "TERM=xterm QT_QPA_PLATFORM=no-such-platform \"" + std::string(LARKSPAN_PROGRAM) + "\" " +
                              args + " >\"" + out.string() + "\" 2>\"" + err.string() + "\" </dev/null";
  const int status = std::system(command.c_str());
  Outcome outcome;
#if defined(_WIN32)
  outcome.exit_code = status;
#else
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  outcome.out = read_file(out);
  outcome.err = read_file(err);
  return outcome;
}

TEST(ProgramTest, AnswersTheCommandLineWithoutRunning) {
#if defined(_WIN32)
  GTEST_SKIP() << "runs the program through a POSIX shell";
#endif
  const std::string beside = (std::filesystem::path(LARKSPAN_PROGRAM).parent_path() / "larkspan.ini").string();
  struct Case {
    std::string args;
    int exit_code;
    std::string out_begins;
    std::string err_begins;
    std::string settings_named;  // where the usage is expected to name the settings file
  };
  const std::vector<Case> cases = {
      {"--version", 0, std::string("Larkspan ") + VERSION + "\n", "", ""},
      {"--help", 0, "Usage: larkspan [--debug] [--no-unit] [--settings PATH]\n", "", beside},
      {"--settings /tmp/elsewhere.ini --help --debug", 0, "Usage: ", "", "/tmp/elsewhere.ini"},
      {"--bogus", 2, "", "larkspan: unknown option '--bogus'\n\nUsage: ", beside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome outcome = run_program(c.args);
    EXPECT_EQ(outcome.exit_code, c.exit_code);
    EXPECT_EQ(outcome.out.substr(0, c.out_begins.size()), c.out_begins);
    EXPECT_EQ(outcome.err.substr(0, c.err_begins.size()), c.err_begins);
    if (c.out_begins.empty()) {
      EXPECT_EQ(outcome.out, "");
    }
    if (c.err_begins.empty()) {
      EXPECT_EQ(outcome.err, "");
    }
    if (c.args == "--version") {
      EXPECT_EQ(outcome.out, std::string("Larkspan ") + VERSION + "\n");
    }
    if (!c.settings_named.empty()) {
      EXPECT_NE((outcome.out + outcome.err).find("Settings file: " + c.settings_named + "\n"), std::string::npos);
    }
    EXPECT_EQ(outcome.out.find('\x1b'), std::string::npos) << "the console was cleared";
  }
}

// With the system's hidapi and no unit attached (as on a build machine) the bridge ends after
// its "not found" lines while the window stays open; SIGTERM then ends the program, and with no
// unit there was nothing to save.
TEST(ProgramTest, TerminationEndsTheProgramWhenNoBridgeRuns) {
#if defined(_WIN32)
  GTEST_SKIP() << "SIGTERM is a POSIX signal";
#endif
  TempDir dir;
  const auto settings = dir / "larkspan.ini";
  const auto status_file = dir / "status.txt";
  const std::string script = "QT_QPA_PLATFORM=offscreen \"" + std::string(LARKSPAN_PROGRAM) + "\" --settings \"" +
                             settings.string() +
                             "\" >/dev/null 2>&1 </dev/null & pid=$!; sleep 1.5; kill -TERM $pid; " +
                             "wait $pid; echo $? >\"" + status_file.string() + "\"";
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(std::system(("timeout 20 sh -c '" + script + "'").c_str()), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(read_file(status_file), "143\n") << "ended by SIGTERM";
  EXPECT_FALSE(std::filesystem::exists(settings));
}

// Shell lines that start the program in the background with the settings file `ini`,
// offscreen (so with no window for a user to close) and with `dir` as its home; its standard
// output goes to out.txt there, with a terminal type set so that a console clear would show.
std::string start_in_background(const TempDir& dir, const std::filesystem::path& ini) {
  return "HOME=\"" + dir.path().string() + "\" TERM=xterm QT_QPA_PLATFORM=offscreen \"" +
         std::string(LARKSPAN_PROGRAM) + "\" --settings \"" + ini.string() + "\" >>\"" + (dir / "out.txt").string() +
         "\" 2>/dev/null </dev/null & ";
}

// The files left in a folder and the folders below it, by their paths inside it.
std::vector<std::string> files_under(const std::filesystem::path& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_directory()) files.push_back(it->path().lexically_relative(folder).generic_string());
  }
  std::sort(files.begin(), files.end());
  return files;
}
// Shell lines that wait at most 20 s until `log` holds `line`.
std::string wait_for_log_line(const std::filesystem::path& log, const std::string& line) {
  return "i=0; while ! grep -qF \"" + line + "\" \"" + log.string() +
         "\" 2>/dev/null && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done; ";
}
// Shell lines that wait at most 20 s until the process `pid` (a shell expression) has its
// termination handler, which its bridge installs: it has gone past its log file by then.
std::string wait_for_termination_handler(const std::string& pid) {
  return "i=0; while [ -r /proc/" + pid + "/status ] && [ $i -lt 400 ] && [ $(( 0x$(awk '/^SigCgt/ {print $2}' /proc/" +
         pid + "/status) & 0x4000 )) -eq 0 ]; do sleep 0.05; i=$((i+1)); done; ";
}
// Runs the lines as a shell script in `dir`; false when it failed or took over `seconds`.
bool run_script(const TempDir& dir, const std::string& script, int seconds) {
  const std::string file = (dir / "run.sh").string();
  write_file(file, script);
  return std::system(("timeout " + std::to_string(seconds) + " sh '" + file + "'").c_str()) == 0;
}

// One run of the program in `dir` with `settings`, stopped from outside once its log shows
// `ready_line`: `signals` (such as "TERM" or "TERM TERM"), 50 ms apart.
struct OutsideStopRun {
  std::string status;              // the exit status as the shell gives it: 143 for an end by SIGTERM
  double seconds = 0;              // from the first signal to the end of the process
  std::string log;                 // larkspan.log
  std::string out;                 // what it wrote to its standard output
  std::vector<std::string> locks;  // what is left in its lock folder
};

OutsideStopRun stop_from_outside(const TempDir& dir, const std::string& settings, const std::string& ready_line,
                                 const std::string& signals) {
  const auto ini = dir / "larkspan.ini";
  write_file(ini, settings);
  const auto log = dir / "larkspan.log";
  const std::string script = start_in_background(dir, ini) + "pid=$!; " + wait_for_log_line(log, ready_line) +
                             "start=$(date +%s%N); for s in " + signals + "; do kill -$s $pid; sleep 0.05; done; " +
                             "wait $pid; echo $? >\"" + (dir / "status.txt").string() + "\"; " +
                             "echo $(( ($(date +%s%N) - start) / 1000000 )) >\"" + (dir / "ms.txt").string() + "\"";
  OutsideStopRun run;
  if (!run_script(dir, script, 30)) return run;
  run.status = read_file(dir / "status.txt");
  run.seconds = std::stod("0" + read_file(dir / "ms.txt")) / 1000.0;
  run.log = read_file(log);
  run.out = read_file(dir / "out.txt");
  run.locks = files_under(dir / ".local" / "state" / "larkspan" / "run");
  return run;
}

// A termination request ends the program once the bridge has shut down in order, with status
// 0 and within 3 s; a second one meanwhile changes nothing. Where there is no window to close,
// an interrupt does the same, also when no bridge runs any more.
TEST(ProgramTest, AStopFromOutsideEndsTheProgramAfterTheOrderlyShutdown) {
#if defined(_WIN32)
  GTEST_SKIP() << "POSIX signals";
#endif
  const std::string waiting = "[HID] waiting for the CDU (VID=4098 PID=BB37)";
  // The last line of the bridge that found no unit (none of the vendor is plugged in here).
  const std::string not_found = "[HID] The ids ";
  struct Case {
    const char* name;
    std::string settings;
    std::string ready_line;
    std::string signals;
    bool bridge_ends_in_order;
  };
  const std::vector<Case> cases = {
      {"termination while the bridge waits for its unit", "[FMC]\nRECONNECT = yes\n", waiting, "TERM", true},
      {"two terminations", "[FMC]\nRECONNECT = yes\n", waiting, "TERM TERM", true},
      {"an interrupt, offscreen", "[FMC]\nRECONNECT = yes\n", waiting, "INT", true},
      {"an interrupt, offscreen, after the bridge ended", "", not_found, "INT", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const OutsideStopRun run = stop_from_outside(dir, c.settings, c.ready_line, c.signals);
    EXPECT_EQ(run.status, "0\n") << run.log;
    EXPECT_LT(run.seconds, 3.0);
    if (c.bridge_ends_in_order) {
      EXPECT_TRUE(run.log.ends_with("\n[END]\n")) << run.log;
    }
    // The terminal it was started from was not cleared, and the run took its lock files (its
    // log's) with it.
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << "the terminal was cleared";
    EXPECT_EQ(run.locks, std::vector<std::string>{});
  }
}

// The log file begins with the program's name and version, then "Starting...", then the
// settings file in use.
TEST(ProgramTest, TheLogFileBeginsWithTheHeader) {
#if defined(_WIN32)
  GTEST_SKIP() << "POSIX signals";
#endif
  TempDir dir;
  const OutsideStopRun run = stop_from_outside(dir, "", "Check the [FMC] pid setting", "TERM");
  const std::string expected = std::string("Larkspan  v") + VERSION +
                               "\nPSX to WINCTRL PFPx CDU bridge - screen, keys, lights and brightness\n"
                               "Starting...\n[CONFIG] Settings file: " +
                               (dir / "larkspan.ini").string() + "\n";
  EXPECT_EQ(run.log.substr(0, expected.size()), expected);
}

// A second run with another settings file in the same folder finds the log in use: the first
// run's larkspan.log stays whole and is not moved to larkspan.old.log.
TEST(ProgramTest, ASecondRunLeavesTheFirstRunsLogAlone) {
#if defined(_WIN32)
  GTEST_SKIP() << "POSIX signals";
#endif
  TempDir dir;
  const auto ini = dir / "larkspan.ini";
  const auto other_ini = dir / "other.ini";
  write_file(ini, "[FMC]\nRECONNECT = yes\n");
  write_file(other_ini, "[FMC]\nRECONNECT = yes\n");
  const std::string script =
      start_in_background(dir, ini) + "first=$!; " + wait_for_log_line(dir / "larkspan.log", "[HID] waiting") +
      start_in_background(dir, other_ini) + "second=$!; " + wait_for_termination_handler("$second") +
      "kill -TERM $second; wait $second; echo $? >\"" + (dir / "second.txt").string() +
      "\"; kill -TERM $first; wait $first; echo $? >\"" + (dir / "first.txt").string() + "\"";
  ASSERT_TRUE(run_script(dir, script, 40));
  // Status 0: the second run got as far as its bridge, past its log file.
  EXPECT_EQ(read_file(dir / "second.txt"), "0\n");
  EXPECT_EQ(read_file(dir / "first.txt"), "0\n");
  const std::string text = read_file(dir / "larkspan.log");
  EXPECT_EQ(text.find("Starting..."), text.rfind("Starting...")) << text;
  EXPECT_TRUE(text.ends_with("\n[END]\n")) << text;
  EXPECT_FALSE(std::filesystem::exists(dir / "larkspan.old.log"));
}

// A second start with the same settings file (the Start menu twice, a login start and a
// click) brings the first run's window to the front and ends at once, with status 0 and a line
// saying so, leaving the first run and its log alone.
TEST(ProgramTest, ASecondStartWithTheSameSettingsFileBringsTheFirstToTheFrontAndEnds) {
#if defined(_WIN32)
  GTEST_SKIP() << "POSIX signals";
#endif
  TempDir dir;
  const auto ini = dir / "larkspan.ini";
  write_file(ini, "[FMC]\nRECONNECT = yes\n");
  const auto log = dir / "larkspan.log";
  const std::string raised = "[RUN] Another start with this settings file: the window is brought to the front";
  const std::string second = "HOME=\"" + dir.path().string() + "\" QT_QPA_PLATFORM=offscreen \"" +
                             std::string(LARKSPAN_PROGRAM) + "\" --settings \"" + ini.string() + "\" >\"" +
                             (dir / "second-out.txt").string() + "\" 2>&1 </dev/null; echo $? >\"" +
                             (dir / "second.txt").string() + "\"; ";
  const std::string script = start_in_background(dir, ini) + "first=$!; " + wait_for_log_line(log, "[HID] waiting") +
                             "start=$(date +%s%N); " + second + "echo $(( ($(date +%s%N) - start) / 1000000 )) >\"" +
                             (dir / "ms.txt").string() + "\"; " + wait_for_log_line(log, raised) +
                             "kill -TERM $first; wait $first; echo $? >\"" + (dir / "first.txt").string() + "\"";
  ASSERT_TRUE(run_script(dir, script, 40));
  EXPECT_EQ(read_file(dir / "second.txt"), "0\n");
  EXPECT_EQ(read_file(dir / "second-out.txt"),
            "Larkspan already runs with " + ini.string() + ": its window is brought to the front.\n");
  EXPECT_LT(std::stod("0" + read_file(dir / "ms.txt")), 3000.0) << "the second start ends at once";
  EXPECT_EQ(read_file(dir / "first.txt"), "0\n");
  const std::string text = read_file(log);
  EXPECT_NE(text.find(raised + "\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Starting..."), text.rfind("Starting...")) << text;
  EXPECT_TRUE(text.ends_with("\n[END]\n")) << text;
}

// "quit" on the channel (what an installer asks of every run) ends the run in order, as Quit
// does, and the channel goes only with the process.
TEST(ProgramTest, AQuitRequestEndsTheRunInOrder) {
#if defined(_WIN32)
  GTEST_SKIP() << "runs the program through a POSIX shell";
#endif
  TempDir dir;
  const auto ini = dir / "larkspan.ini";
  write_file(ini, "[FMC]\nRECONNECT = yes\n");
  const auto log = dir / "larkspan.log";
  const std::string script = start_in_background(dir, ini) + "echo $! >\"" + (dir / "pid.txt").string() + "\"; " +
                             wait_for_log_line(log, "[HID] waiting");
  ASSERT_TRUE(run_script(dir, script, 30));
  const std::filesystem::path lock_folder = dir.path() / ".local" / "state" / "larkspan" / "run";
  std::string why;
  ASSERT_TRUE(InstanceChannel::send(lock_folder, instance_key(ini), InstanceRequest::Quit, why)) << why;
  const std::string proc = "/proc/" + read_file(dir / "pid.txt").substr(0, read_file(dir / "pid.txt").find('\n'));
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(proc); }, 10.0, std::chrono::milliseconds(20)));
  const std::string text = read_file(log);
  EXPECT_NE(text.find("[RUN] Another program asks Larkspan to end: it ends as with Quit\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\n[END]\n")) << text;
  EXPECT_FALSE(InstanceChannel::send(lock_folder, instance_key(ini), InstanceRequest::Raise, why));
}

// The user's own copy of Larkspan (a source build, in a folder of the user's, played by the
// second user) run first by the user, then as root with root's home (sudo), each with a settings
// file of its own that waits for the unit: the user's run keeps its files beside the copy;
// root's run neither reads nor writes there and leaves the user's log alone, keeps root's files
// in root's own per-user folder, and says in its log that Larkspan is not meant to run as root.
// Both runs take their lock files with them.
TEST(ProgramTest, ARunAsRootKeepsOnlyRootsOwnFilesAndLeavesTheUsersAlone) {
#if defined(_WIN32)
  GTEST_SKIP() << "no root here";
#else
  if (!running_as_root()) GTEST_SKIP() << "needs root to act as a second user";
  namespace fs = std::filesystem;
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  const fs::path user_home = dir / "pilot";
  const fs::path copy = user_home / "larkspan" / "build";
  const fs::path root_config = dir / "root" / ".config" / "larkspan";
  fs::create_directories(copy);
  fs::create_directories(root_config);
  fs::copy_file(LARKSPAN_PROGRAM, copy / "larkspan");
  const std::string waits = "[FMC]\nRECONNECT = yes\n";
  write_file(copy / "larkspan.ini", waits);
  write_file(root_config / "larkspan.ini", waits);
  for (const fs::path& path : {user_home, user_home / "larkspan", copy, copy / "larkspan", copy / "larkspan.ini"}) {
    ASSERT_TRUE(give_to_user(path, SECOND_USER_ID, SECOND_USER_ID));
  }
  // One run of the copy with `home`, until its bridge waits for the unit; then a termination
  // request, which it answers in order. The shell's exit status is the run's.
  const auto run = [&](const fs::path& home, const fs::path& log, const std::string& script_name) {
    const std::string script = "HOME=\"" + home.string() + "\" QT_QPA_PLATFORM=offscreen \"" +
                               (copy / "larkspan").string() + "\" >/dev/null 2>&1 </dev/null & pid=$!; " +
                               wait_for_log_line(log, "[HID] waiting for the CDU") + "kill -TERM $pid; wait $pid";
    const fs::path file = dir / script_name;
    write_file(file, script);
    const int status = std::system(("timeout 30 sh '" + file.string() + "'").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  const fs::path user_log = copy / "larkspan.log";
  const auto as_user = run_as_user(SECOND_USER_ID, SECOND_USER_ID, [&] { return run(user_home, user_log, "user.sh"); });
  ASSERT_EQ(as_user, std::optional<int>(0));
  const std::string users_log = read_file(user_log);
  ASSERT_NE(users_log.find("[CONFIG] Settings file: " + (copy / "larkspan.ini").string() + "\n"), std::string::npos)
      << users_log;
  EXPECT_EQ(users_log.find("as root"), std::string::npos) << users_log;
  const std::vector<std::string> users_files = {"larkspan/build/larkspan", "larkspan/build/larkspan.ini",
                                                "larkspan/build/larkspan.log"};
  EXPECT_EQ(files_under(user_home), users_files) << "the user's run took its lock files with it";
  const std::string users_settings = read_file(copy / "larkspan.ini");

  const fs::path root_log = root_config / "larkspan.log";
  EXPECT_EQ(run(dir / "root", root_log, "root.sh"), 0);
  EXPECT_EQ(files_under(user_home), users_files) << "nothing of root's beside the copy";
  EXPECT_EQ(read_file(user_log), users_log) << "the user's log left alone";
  EXPECT_EQ(read_file(copy / "larkspan.ini"), users_settings);
  EXPECT_EQ(files_under(dir / "root"),
            (std::vector<std::string>{".config/larkspan/larkspan.ini", ".config/larkspan/larkspan.log"}));
  const std::string roots_log = read_file(root_log);
  EXPECT_NE(roots_log.find("[CONFIG] Settings file: " + (root_config / "larkspan.ini").string() +
                           "\n[RUN] Larkspan is not meant to run as root: start it as your own user.\n"),
            std::string::npos)
      << roots_log;
#endif
}

}  // namespace
}  // namespace larkspan::testing
#endif
