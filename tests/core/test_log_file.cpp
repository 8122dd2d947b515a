/*
 * Runs LogFile against real temporary folders and checks what ends up on disk: how the previous
 * log is kept, which line ends are written and what a failed start leaves behind. Two tests also
 * connect the global STATUS log to the file through a ScopedSink while a LogRecorder collects the
 * same messages, so file and window output can be compared. STATUS holds a bare pointer to the
 * sink, so the LogFile is declared before the ScopedSink and outlives it.
 */
#include "core/log_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/file_locations.h"
#include "core/status_log.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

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
  // Sets no sink rather than the one before, so a nested ScopedSink would leave the outer one
  // without its sink.
  ~ScopedSink() { STATUS.set_sink(nullptr); }
  ScopedSink(const ScopedSink&) = delete;
  ScopedSink& operator=(const ScopedSink&) = delete;
};

TEST(LogFileTest, EachRunStartsFreshAndKeepsOnlyThePreviousRun) {
  TempDir tmp;
  const fs::path log_path = tmp / "larkspan.log";
  const fs::path old_path = tmp / "larkspan.old.log";
  const std::vector<std::string> runs = {"first run", "second run", "third run"};
  // A new LogFile per pass plays one program run. In the third pass the old log holds "second run"
  // and the first run is gone.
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
  // The '\n' inside "two\nlines" becomes the platform's line end in the file, while the window
  // gets that message whole with its plain '\n'.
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

    // The sink is attached although its file never opened: the message must still reach the
    // window.
    LogRecorder window;
    ScopedSink sink(&file);
    log("[HID] CDU connected");
    EXPECT_EQ(window.messages(), (std::vector<std::string>{"[HID] CDU connected"}));
  }
  // A failed start must neither create the missing folder nor touch the plain file standing in a
  // folder's place.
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
  // The inner folders make both names non-empty; an empty target folder could be replaced by a
  // rename on POSIX systems.
  fs::create_directories(blocked / "larkspan.log" / "inside");
  fs::create_directories(blocked / "larkspan.old.log" / "inside");
  LogFile second;
  EXPECT_FALSE(second.start(blocked.path()));
  second.write_line("lost");
  EXPECT_TRUE(fs::is_directory(blocked / "larkspan.log" / "inside"));
}

}  // namespace
}  // namespace larkspan::testing
