#include "os/unit_access.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/other_user.h"
#include "support/temp_dir.h"

namespace larkspan::testing {
namespace {

// A node the user may not open is told with its owner, group and mode; one the user may open,
// a missing one and a path that is no file (as Windows and macOS name units) are not.
TEST(UnitAccessTest, ANodeTheUserMayNotOpenIsDescribedWithOwnerAndMode) {
#if defined(_WIN32)
  GTEST_SKIP() << "units are no files here";
#else
  if (!running_as_root()) GTEST_SKIP() << "needs root to act as a second user";
  TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const auto closed = dir / "hidraw3";
  const auto open = dir / "hidraw4";
  write_file(closed, "");
  write_file(open, "");
  std::filesystem::permissions(closed, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read | std::filesystem::perms::group_write);
  std::filesystem::permissions(open, std::filesystem::perms::all);

  const auto described = describe_device_node(closed.string());
  ASSERT_TRUE(described.has_value());
  EXPECT_EQ(described->description, closed.string() + " (owner root:root, mode -rw-rw----)");
  EXPECT_EQ(described->group, "root");
  EXPECT_FALSE(denied_device_node(closed.string()).has_value()) << "root may open it";

  const auto as_nobody = [](const std::filesystem::path& path) {
    return run_as_user(SECOND_USER_ID, SECOND_USER_ID, [&] {
      const auto node = denied_device_node(path.string());
      if (!node) return 0;
      return node->description == path.string() + " (owner root:root, mode -rw-rw----)" && node->group == "root" ? 1
                                                                                                                 : 2;
    });
  };
  EXPECT_EQ(as_nobody(closed), 1);
  EXPECT_EQ(as_nobody(open), 0);
  EXPECT_EQ(as_nobody(dir / "missing"), 0);
  EXPECT_FALSE(denied_device_node("DevSrvsID:4294969432").has_value());
  EXPECT_FALSE(describe_device_node("DevSrvsID:4294969432").has_value());
#endif
}

// The connection check speaks of this system (nothing says Windows elsewhere), and the fix
// names the node's group where a user can join it.
TEST(UnitAccessTest, TheWordsFitThisSystem) {
#if defined(_WIN32)
  EXPECT_NE(unit_connection_check().find("visible in Windows"), std::string::npos);
#else
  EXPECT_EQ(unit_connection_check().find("Windows"), std::string::npos);
#endif
#if defined(__linux__)
  const auto joined = [](const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
  };
  EXPECT_NE(unit_connection_check().find("lsusb"), std::string::npos);
  EXPECT_NE(joined(unit_access_fix("plugdev")).find("sudo udevadm control --reload"), std::string::npos);
  EXPECT_NE(joined(unit_access_fix("plugdev")).find("'sudo usermod -aG plugdev $USER'"), std::string::npos);
  EXPECT_EQ(joined(unit_access_fix("root")).find("usermod"), std::string::npos) << "no one should join root";
#endif
}

}  // namespace
}  // namespace larkspan::testing
