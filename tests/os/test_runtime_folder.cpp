// Where this user's runs keep their lock files on Linux: one folder of the user's own for every
// run, whatever the environment says, never a shared one.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "os/file_locations.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace larkspan::testing {
namespace {

TEST(RuntimeFolderTest, OneFolderWhateverTheXdgVariablesSay) {
#if !defined(__linux__)
  GTEST_SKIP() << "the XDG folders are Linux's";
#else
  TempDir dir;
  std::filesystem::create_directories(dir / "runtime");
  std::filesystem::create_directories(dir / "state");
  const ScopedEnvironment home("HOME", dir.path().string());
  const auto expected = dir.path() / ".local" / "state" / "larkspan" / "run";
  struct Case {
    const char* name;
    std::optional<std::string> runtime;
    std::optional<std::string> state;
  };
  // A desktop session has XDG_RUNTIME_DIR; cron and many ssh set-ups do not; a shell's start-up
  // file may set XDG_STATE_HOME for its own sessions only.
  const std::vector<Case> cases = {
      {"desktop", (dir / "runtime").string(), std::nullopt},
      {"cron", std::nullopt, std::nullopt},
      {"an empty runtime folder", "", std::nullopt},
      {"a relative runtime folder", "relative/runtime", std::nullopt},
      {"a state folder of a shell's own", std::nullopt, (dir / "state").string()},
      {"both", (dir / "runtime").string(), (dir / "state").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedEnvironment runtime("XDG_RUNTIME_DIR", c.runtime);
    const ScopedEnvironment state("XDG_STATE_HOME", c.state);
    EXPECT_EQ(user_runtime_dir(), expected);
  }
#endif
}

}  // namespace
}  // namespace larkspan::testing
