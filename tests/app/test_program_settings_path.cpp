// The built program given a settings path that is not a regular file: it says so once, runs on
// with the defaults, keeps its log in the per-user folder and leaves the path as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif

#if defined(LARKSPAN_PROGRAM) && !defined(_WIN32)
namespace larkspan::testing {
namespace {

namespace fs = std::filesystem;

struct Case {
  const char* name;
  // Makes the thing at the path; false when it cannot be made here.
  std::function<bool(const fs::path&)> make;
  std::string reason;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ProgramSettingsPathTest : public ::testing::TestWithParam<Case> {};

TEST_P(ProgramSettingsPathTest, AnythingButARegularFileIsRefusedOnceAndLeftAsItIs) {
  const Case& c = GetParam();
  TempDir dir;
  const fs::path place = dir / "units";
  fs::create_directories(place);
  const fs::path settings = place / "captain.ini";
  if (!c.make(settings)) GTEST_SKIP() << "cannot make a " << c.name << " here (device nodes: only as root)";
  const fs::file_type type = fs::symlink_status(settings).type();
  const fs::path log = dir / "home" / ".local" / "state" / "larkspan" / "larkspan.log";
  const std::string refused =
      "[CONFIG] The settings file is refused: " + c.reason + ". This run uses the default settings and saves none.";
  // Without a unit, the PSX link runs until the termination request ends it in order.
  const std::string script =
      "HOME=\"" + (dir / "home").string() + "\" XDG_STATE_HOME= XDG_CONFIG_HOME= QT_QPA_PLATFORM=offscreen \"" +
      std::string(LARKSPAN_PROGRAM) + "\" --no-unit --settings \"" + settings.string() +
      "\" >/dev/null 2>&1 </dev/null & pid=$!; i=0; while ! grep -qF 'Running without a CDU' \"" + log.string() +
      "\" 2>/dev/null && [ $i -lt 300 ]; do sleep 0.05; i=$((i+1)); done; kill -TERM $pid; "
      "i=0; while kill -0 $pid 2>/dev/null && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done; kill -KILL $pid; "
      "wait $pid; echo $? >\"" +
      (dir / "status.txt").string() + "\"";
  write_file(dir / "run.sh", script);
  ASSERT_EQ(std::system(("timeout 60 sh '" + (dir / "run.sh").string() + "'").c_str()), 0);

  EXPECT_EQ(read_file(dir / "status.txt"), "0\n") << "started, ran and ended in order";
  const std::string text = read_file(log);
  EXPECT_NE(text.find("\n" + refused + "\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("[CONFIG] failed"), std::string::npos) << text;
  EXPECT_EQ(fs::symlink_status(settings).type(), type) << "it is what it was";
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(place)) beside.push_back(entry.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"captain.ini"}) << "no log or other file beside it";
}

const Case CASES[] = {
    {"FIFO", [](const fs::path& path) { return ::mkfifo(path.c_str(), 0644) == 0; },
     "it is a FIFO (named pipe), not a regular file"},
    {"DeviceNode", [](const fs::path& path) { return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
     "it is a device, not a regular file"},
    {"Folder", [](const fs::path& path) { return fs::create_directory(path); }, "it is a folder, not a regular file"},
};

INSTANTIATE_TEST_SUITE_P(NotAFile, ProgramSettingsPathTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace larkspan::testing
#endif
