// Where this user's runs keep their unit locks on Linux: the XDG runtime folder when it can be
// used, else a folder of the user's own, never a shared one.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/platform.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace larkspan::testing {
namespace {

TEST(RuntimeFolderTest, XdgRuntimeDirWhenUsableElseTheStateFolder) {
#if !defined(__linux__)
  GTEST_SKIP() << "the XDG folders are Linux's";
#else
  TempDir dir;
  std::filesystem::create_directories(dir / "runtime");
  write_file(dir / "plain-file", "x");
  const ScopedEnvironment home("HOME", dir.path().string());
  const ScopedEnvironment state("XDG_STATE_HOME", std::nullopt);
  const auto fallback = dir.path() / ".local" / "state" / "larkspan" / "run";
  struct Case {
    std::optional<std::string> runtime;
    std::filesystem::path expected;
  };
  const std::vector<Case> cases = {
      {(dir / "runtime").string(), dir / "runtime" / "larkspan"},
      {std::nullopt, fallback},
      {"", fallback},
      {"relative/runtime", fallback},             // the XDG rules ignore relative paths
      {(dir / "missing").string(), fallback},     // no such folder
      {(dir / "plain-file").string(), fallback},  // not a folder
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.runtime.value_or("(unset)"));
    const ScopedEnvironment runtime("XDG_RUNTIME_DIR", c.runtime);
    EXPECT_EQ(user_runtime_dir(), c.expected);
  }
#endif
}

}  // namespace
}  // namespace larkspan::testing
