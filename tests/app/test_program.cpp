// The built program answering --version, --help and a faulty command line: at once, without a
// window (the Qt platform named here does not exist, so making one would fail) and without
// clearing the console.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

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
      {"--version", 0, "Larkspan 1.54\n", "", ""},
      {"--help", 0, "Usage: larkspan [--debug] [--settings PATH]\n", "", beside},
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
      EXPECT_EQ(outcome.out, "Larkspan 1.54\n");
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

}  // namespace
}  // namespace larkspan::testing
#endif
