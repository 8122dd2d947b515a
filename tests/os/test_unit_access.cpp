#include "os/unit_access.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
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

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// Every "sudo" in `text` is for a step of the fix (udev, the group), never for Larkspan itself.
bool sudo_only_for_the_fix(const std::string& text) {
  const std::regex sudo("sudo\\s+(\\S+)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), sudo); it != std::sregex_iterator(); ++it) {
    const std::string command = (*it)[1];
    if (command != "udevadm" && command != "usermod" && command != "tee") return false;
  }
  return true;
}

// The connection check speaks of this system (nothing says Windows elsewhere), and so does the
// hint that tells where the system lists its units.
TEST(UnitAccessTest, TheWordsFitThisSystem) {
#if defined(_WIN32)
  EXPECT_NE(unit_connection_check().find("visible in Windows"), std::string::npos);
  EXPECT_NE(unit_listing_hint().find("Device Manager"), std::string::npos);
#else
  EXPECT_EQ(unit_connection_check().find("Windows"), std::string::npos);
  EXPECT_EQ(unit_listing_hint().find("Windows"), std::string::npos);
#endif
#if defined(__linux__)
  EXPECT_NE(unit_connection_check().find("lsusb"), std::string::npos);
  EXPECT_EQ(unit_listing_hint(), "'lsusb -d 4098:' lists the CDU once the system sees it");
#endif
}

// The fix names the node's group where a user can join it (no one should join root), and ends
// with what follows it in this run; no line tells the user to run Larkspan itself with sudo.
TEST(UnitAccessTest, TheFixEndsWithWhatFollowsItAndNeverSudoForLarkspan) {
#if !defined(__linux__)
  GTEST_SKIP() << "only Linux refuses a unit for want of permission";
#else
  const std::string restart =
      "[ERROR] Then start Larkspan again as your own user (or press OK in Menu > Settings\u2026): it needs no root "
      "rights.";
  const std::string by_itself = "[ERROR] Larkspan takes the unit up by itself once it may open it.";
  struct Case {
    std::string group;
    bool reconnecting;
    bool join_line;
    std::string last;
  };
  const std::vector<Case> cases = {
      {"plugdev", false, true, restart},
      {"plugdev", true, true, by_itself},
      {"root", false, false, restart},
      {"", true, false, by_itself},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group + (c.reconnecting ? " reconnecting" : ""));
    const std::vector<std::string> fix = unit_access_fix(c.group, c.reconnecting);
    const std::string text = joined(fix);
    EXPECT_NE(text.find("run 'sudo udevadm control --reload', then unplug and replug the CDU."), std::string::npos);
    EXPECT_EQ(text.find("'sudo usermod -aG " + c.group + " $USER'") != std::string::npos, c.join_line);
    EXPECT_EQ(text.find("usermod -aG root"), std::string::npos);
    ASSERT_FALSE(fix.empty());
    EXPECT_EQ(fix.back(), c.last);
    EXPECT_TRUE(sudo_only_for_the_fix(text)) << text;
  }
#endif
}

// A run as root says it is not meant to, keeps root's own files, and gives the access fix
// instead; a run as any other user says nothing of it.
TEST(UnitAccessTest, ARunAsRootIsToldToRunAsTheUserWithTheFixInstead) {
  if (!running_as_root()) {
    EXPECT_TRUE(root_run_lines().empty());
    GTEST_SKIP() << "needs root";
  }
  const std::vector<std::string> lines = root_run_lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[RUN] Larkspan is not meant to run as root: start it as your own user.");
  EXPECT_EQ(lines[1], "[RUN] This run keeps root's own settings file and log; your user's stay as they are.");
  const std::string text = joined(lines);
  EXPECT_TRUE(sudo_only_for_the_fix(text)) << text;
#if defined(__linux__)
  EXPECT_NE(text.find("70-larkspan.rules"), std::string::npos);
  EXPECT_NE(text.find("sudo udevadm control --reload"), std::string::npos);
#endif
  const auto as_nobody = run_as_user(SECOND_USER_ID, SECOND_USER_ID, [] { return root_run_lines().empty() ? 0 : 1; });
  ASSERT_TRUE(as_nobody.has_value());
  EXPECT_EQ(*as_nobody, 0);
}

}  // namespace
}  // namespace larkspan::testing
