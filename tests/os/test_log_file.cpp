#include "os/log_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/status_log.h"
#include "os/file_locations.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"
#include "support/without_waiting.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace larkspan::testing {
namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
constexpr const char* EOL = "\r\n";
#else
constexpr const char* EOL = "\n";
#endif

// Gives the status log a sink for the life of the object.
class ScopedSink {
 public:
  explicit ScopedSink(LogSink* sink) { STATUS.set_sink(sink); }
  ~ScopedSink() { STATUS.set_sink(nullptr); }
  ScopedSink(const ScopedSink&) = delete;
  ScopedSink& operator=(const ScopedSink&) = delete;
};

TEST(LogFileTest, EachRunStartsFreshAndKeepsOnlyThePreviousRun) {
  TempDir tmp;
  const fs::path log_path = tmp / "larkspan.log";
  const fs::path old_path = tmp / "larkspan.old.log";
  const std::vector<std::string> runs = {"first run", "second run", "third run"};
  for (std::size_t i = 0; i < runs.size(); ++i) {
    LogFile file;
    ASSERT_TRUE(file.start(tmp.path())) << file.error();
    EXPECT_EQ(file.path(), log_path);
    EXPECT_EQ(read_file(log_path), "") << "run " << i;
    if (i == 0) {
      EXPECT_FALSE(fs::exists(old_path));
    } else {
      EXPECT_EQ(read_file(old_path), runs[i - 1] + EOL + "[END]" + EOL) << "run " << i;
    }
    file.write_line(runs[i]);
    file.write_line("[END]");
    // Written through at once, not on close.
    EXPECT_EQ(read_file(log_path), runs[i] + EOL + "[END]" + EOL);
  }
}

TEST(LogFileTest, EveryStatusLogMessageGoesToTheFileAsShown) {
  TempDir tmp;
  LogFile file;
  ASSERT_TRUE(file.start(tmp.path()));
  LogRecorder window;
  {
    ScopedSink sink(&file);
    ScopedDebug off(false);
    log("[PSX] connected");
    log_debug("[MAP] hidden");
    log_highlight("two\nlines");
    ScopedDebug on(true);
    log_debug("[MAP] shown");
  }
  log("after the sink is gone");
  EXPECT_EQ(read_file(tmp / "larkspan.log"),
            std::string("[PSX] connected") + EOL + "two" + EOL + "lines" + EOL + "[MAP] shown" + EOL);
  EXPECT_EQ(window.messages(),
            (std::vector<std::string>{"[PSX] connected", "two\nlines", "[MAP] shown", "after the sink is gone"}));
}

TEST(LogFileTest, AFileThatCannotBeOpenedIsGivenUpWithoutStoppingTheLog) {
  TempDir tmp;
  write_file(tmp / "not-a-folder", "x");
  const std::vector<fs::path> folders = {tmp / "missing", tmp / "not-a-folder"};
  for (const auto& folder : folders) {
    LogFile file;
    EXPECT_FALSE(file.start(folder)) << folder;
    EXPECT_FALSE(file.is_open());
    EXPECT_FALSE(file.error().empty());
    EXPECT_EQ(log_file_failed_line(file),
              "[LOG] cannot write " + path_utf8(folder / "larkspan.log") + ": " + file.error());

    LogRecorder window;
    ScopedSink sink(&file);
    log("[HID] CDU connected");
    EXPECT_EQ(window.messages(), (std::vector<std::string>{"[HID] CDU connected"}));
  }
  EXPECT_FALSE(fs::exists(tmp / "missing"));
  EXPECT_EQ(read_file(tmp / "not-a-folder"), "x");
}

TEST(LogFileTest, NamesTakenByFoldersAreMovedAsideOrGivenUpWithoutThrowing) {
  // larkspan.log is a folder: it is moved aside as the old log, and the new file opens.
  TempDir tmp;
  fs::create_directories(tmp / "larkspan.log");
  LogFile file;
  EXPECT_TRUE(file.start(tmp.path())) << file.error();
  file.write_line("x");
  EXPECT_EQ(read_file(tmp / "larkspan.log"), std::string("x") + EOL);
  EXPECT_TRUE(fs::is_directory(tmp / "larkspan.old.log"));

  // Both names taken by folders that cannot be moved over each other: no file, no throw.
  TempDir blocked;
  fs::create_directories(blocked / "larkspan.log" / "inside");
  fs::create_directories(blocked / "larkspan.old.log" / "inside");
  LogFile second;
  EXPECT_FALSE(second.start(blocked.path()));
  second.write_line("lost");
  EXPECT_TRUE(fs::is_directory(blocked / "larkspan.log" / "inside"));
}

#if !defined(_WIN32)
// A FIFO where the log should be that cannot be moved aside is not opened (an open would wait
// for a reader); the log goes on in the window.
TEST(LogFileTest, AFifoInTheLogsPlaceIsGivenUpWithoutWaiting) {
  TempDir tmp;
  ASSERT_EQ(::mkfifo((tmp / "larkspan.log").c_str(), 0644), 0);
  fs::create_directories(tmp / "larkspan.old.log" / "inside");
  LogFile file;
  without_waiting(tmp / "larkspan.log", "starting the log", [&] { EXPECT_FALSE(file.start(tmp.path())); });
  EXPECT_EQ(log_file_failed_line(file), "[LOG] cannot write " + path_utf8(tmp / "larkspan.log") +
                                            ": it is a FIFO (named pipe), not a regular file");
  file.write_line("lost");
  EXPECT_TRUE(fs::is_fifo(tmp / "larkspan.log"));
}
#endif

// A long run rolls its log over at the cap: the current file and the one before it hold the
// latest lines in order, neither grows past the cap, and the new file says where the earlier
// lines are.
TEST(LogFileTest, AFileAtItsCapRollsOverIntoTheOldLog) {
  TempDir tmp;
  constexpr std::uintmax_t CAP = 1000;
  LogFile file(CAP);
  ASSERT_TRUE(file.start(tmp.path())) << file.error();
  const std::string continued = "[LOG] continued from larkspan.old.log";
  std::vector<std::string> written;
  for (int i = 0; i < 100; ++i) {
    written.push_back("line " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 7) * 5, '.'));
    file.write_line(written.back());
  }
  EXPECT_TRUE(file.is_open());

  const auto lines_of = [](const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find(EOL); end != std::string::npos; end = text.find(EOL, start)) {
      lines.push_back(text.substr(start, end - start));
      start = end + std::string(EOL).size();
    }
    return lines;
  };
  const std::string current_text = read_file(tmp / "larkspan.log");
  const std::string old_text = read_file(tmp / "larkspan.old.log");
  EXPECT_LE(current_text.size(), CAP);
  EXPECT_LE(old_text.size(), CAP);
  std::vector<std::string> current = lines_of(current_text);
  std::vector<std::string> old = lines_of(old_text);
  ASSERT_FALSE(current.empty());
  ASSERT_FALSE(old.empty());
  EXPECT_EQ(current.front(), continued);
  if (old.front() == continued) old.erase(old.begin());
  current.erase(current.begin());
  // The old file's lines and then the current file's: the last lines written, none missing.
  std::vector<std::string> kept = old;
  kept.insert(kept.end(), current.begin(), current.end());
  ASSERT_LE(kept.size(), written.size());
  EXPECT_EQ(kept, std::vector<std::string>(written.end() - static_cast<std::ptrdiff_t>(kept.size()), written.end()));
  EXPECT_GT(old_text.size() + current_text.size(), CAP) << "the old file is a full one";
}

// Two runs on one log (one settings file, or one folder): the second leaves the first's log as
// it is; once the first has ended, the next run takes the log as usual.
TEST(LogFileTest, ALogInUseByAnotherRunIsLeftAlone) {
  TempDir tmp;
  TempDir locks;
  const fs::path log_path = tmp / "larkspan.log";
  write_file(log_path, "the run before");
  {
    LogFile first;
    ASSERT_TRUE(first.start(tmp.path(), locks.path())) << first.error();
    first.write_line("first run");

    LogFile second;
    EXPECT_FALSE(second.start(tmp.path(), locks.path()));
    EXPECT_TRUE(second.in_use());
    EXPECT_FALSE(second.is_open());
    EXPECT_EQ(log_file_in_use_line(second),
              "[LOG] " + path_utf8(log_path) + " is in use by another Larkspan; this run's log stays in the window");
    second.write_line("second run");
    first.write_line("still the first");
    EXPECT_EQ(read_file(log_path), std::string("first run") + EOL + "still the first" + EOL);
    EXPECT_EQ(read_file(tmp / "larkspan.old.log"), "the run before");

    // A log elsewhere is not held by the first.
    TempDir elsewhere;
    LogFile other;
    EXPECT_TRUE(other.start(elsewhere.path(), locks.path())) << other.error();
    EXPECT_EQ(locks.entries().size(), 2u) << "the first's lock file and the other's";
  }
  // The runs that ended took their lock files with them, and left their logs.
  EXPECT_TRUE(locks.entries().empty());
  EXPECT_TRUE(fs::exists(log_path));
  LogFile third;
  ASSERT_TRUE(third.start(tmp.path(), locks.path())) << third.error();
  EXPECT_FALSE(third.in_use());
  EXPECT_EQ(read_file(tmp / "larkspan.old.log"), std::string("first run") + EOL + "still the first" + EOL);
}

}  // namespace
}  // namespace larkspan::testing
