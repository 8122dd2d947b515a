// The lock that keeps two runs off one unit: its file names for keys that come from devices,
// and what it does with a second holder, a released holder and an unusable folder.
#include "os/unit_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/held_elsewhere.h"
#include "support/temp_dir.h"

namespace larkspan::testing {
namespace {

TEST(UnitLockTest, FileNamesAreSafeDistinctAndStableForAnyKey) {
  const std::string long_path =
      "IOService:/AppleACPIPlatformExpert/PCI0@0/AppleACPIPCI/XHC1@14/XHC1@14000000/"
      "HS02@14200000/USB2.0 Hub@14200000/AppleUSB20Hub@14200000/AppleUSB20HubPort@14220000/"
      "PFP-7 CDU@14220000/IOUSBHostInterface@0/AppleUserUSBHostHIDDevice";
  const std::vector<std::string> keys = {
      "path:/dev/hidraw0",
      "path:/dev/hidraw1",
      "path:../../../etc/passwd",
      "serial:..",
      "serial:.",
      "serial:",
      "",
      "serial:CON",
      "serial:nul.txt",
      "serial:a/b\\c:d*e?f\"g<h>i|j",
      "serial:ABC",
      "serial:abc",  // a case-insensitive file system must not merge it with the one above
      std::string("serial:a\0b", 10),
      std::string("serial:a\0c", 10),
      "serial:\xC3\xA9\xE2\x80\xAE\xF0\x9F\x98\x80",  // é, a right-to-left override, an emoji
      "serial:\xFF\xFE\x80",                          // not UTF-8 at all
      "serial: trailing space ",
      "path:" + long_path,
      "path:" + long_path + "2",  // differs only past the kept prefix
      std::string(5000, 'x'),
  };
  const std::regex safe("unit-[0-9a-f]*(-[0-9a-f]{16})?\\.lock");
  std::set<std::string> names;
  for (const auto& key : keys) {
    SCOPED_TRACE(key);
    const std::string name = UnitLock::file_name(key);
    EXPECT_TRUE(std::regex_match(name, safe)) << name;
    EXPECT_LE(name.size(), 200u);
    EXPECT_EQ(UnitLock::file_name(key), name);
    EXPECT_TRUE(names.insert(name).second) << "two keys share " << name;
    EXPECT_EQ(std::filesystem::path(name).filename().string(), name);
  }
  // Runs of other builds must agree on a name: it is the key's bytes, spelled out.
  EXPECT_EQ(UnitLock::file_name("path:/dev/hidraw0"), "unit-706174683a2f6465762f68696472617730.lock");
  EXPECT_EQ(UnitLock::file_name(""), "unit-.lock");
}

TEST(UnitLockTest, OneHolderAtATimeUntilReleased) {
  TempDir dir;
  const auto folder = dir / "run" / "larkspan";  // created on the first take
  std::string why;
  UnitLock first;
  ASSERT_EQ(first.try_take(folder, "serial:A", why), UnitLock::Result::Taken) << why;
  EXPECT_TRUE(first.held());
  EXPECT_TRUE(std::filesystem::exists(folder / UnitLock::file_name("serial:A")));

  UnitLock second;
  EXPECT_EQ(second.try_take(folder, "serial:A", why), UnitLock::Result::InUse);
  EXPECT_FALSE(second.held());
  UnitLock other_unit;
  EXPECT_EQ(other_unit.try_take(folder, "serial:B", why), UnitLock::Result::Taken) << why;

  // A move hands the lock over; the moved-from object no longer releases it.
  UnitLock moved = std::move(first);
  EXPECT_TRUE(moved.held());
  first.release();  // NOLINT(bugprone-use-after-move): a moved-from lock lets go of nothing
  EXPECT_TRUE(std::filesystem::exists(folder / UnitLock::file_name("serial:A"))) << "still the holder's";
  EXPECT_EQ(second.try_take(folder, "serial:A", why), UnitLock::Result::InUse);
  // Letting go removes the file; the next holder makes it again.
  moved.release();
  EXPECT_FALSE(std::filesystem::exists(folder / UnitLock::file_name("serial:A")));
  EXPECT_EQ(second.try_take(folder, "serial:A", why), UnitLock::Result::Taken) << why;
  EXPECT_TRUE(std::filesystem::exists(folder / UnitLock::file_name("serial:A")));

  // So does the end of the holder.
  {
    UnitLock scoped;
    ASSERT_EQ(scoped.try_take(folder, "serial:C", why), UnitLock::Result::Taken) << why;
  }
  EXPECT_FALSE(std::filesystem::exists(folder / UnitLock::file_name("serial:C")));
  UnitLock after;
  EXPECT_EQ(after.try_take(folder, "serial:C", why), UnitLock::Result::Taken) << why;
  second.release();
  other_unit.release();
  after.release();
  EXPECT_TRUE(std::filesystem::is_empty(folder)) << "no lock file left behind";
}

// Holders that come and go as fast as they can, each removing its file as it lets go: never two
// at once, however their opens, locks and removals interleave, and no file is left at the end.
TEST(UnitLockTest, HoldersThatComeAndGoNeverHoldItTogether) {
  TempDir dir;
  std::atomic<int> holders{0};
  std::atomic<bool> together{false};
  std::atomic<int> taken{0};
  std::mutex failure_lock;
  std::string failure;
  constexpr int THREADS = 4;
  std::vector<std::thread> threads;
  threads.reserve(THREADS);
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        std::string why;
        UnitLock lock;
        const UnitLock::Result result = lock.try_take(dir.path(), "serial:A", why);
        if (result == UnitLock::Result::Taken) {
          if (holders.fetch_add(1) != 0) together = true;
          std::this_thread::yield();
          holders.fetch_sub(1);
          taken.fetch_add(1);
        } else if (result == UnitLock::Result::Unavailable) {
          const std::lock_guard guard(failure_lock);
          failure = why;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(together.load());
  EXPECT_GT(taken.load(), 0);
  EXPECT_EQ(failure, "");
  EXPECT_TRUE(dir.entries().empty());
}

TEST(UnitLockTest, AnUnusableFolderIsReportedNotTakenForInUse) {
  TempDir dir;
  write_file(dir / "plain-file", "x");
  struct Case {
    std::filesystem::path folder;
    std::string why_contains;
  };
  const std::vector<Case> cases = {
      {{}, "no folder"},
      {dir / "plain-file", "plain-file"},
      {dir / "plain-file" / "below", "plain-file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string());
    std::string why;
    UnitLock lock;
    EXPECT_EQ(lock.try_take(c.folder, "serial:A", why), UnitLock::Result::Unavailable);
    EXPECT_FALSE(lock.held());
    EXPECT_NE(why.find(c.why_contains), std::string::npos) << why;
  }
}

TEST(UnitLockTest, AKilledHolderReleasesIt) {
  TempDir dir;
  const auto folder = dir / "run";
  bool took = false;
  auto child = ChildHolder::start(
      [&] {
        std::string why;
        static UnitLock held;  // kept until the child is killed
        return held.try_take(folder, "path:/dev/hidraw3", why) == UnitLock::Result::Taken;
      },
      took);
  if (!child) GTEST_SKIP() << "no second process here";
  ASSERT_TRUE(took);

  std::string why;
  UnitLock lock;
  EXPECT_EQ(lock.try_take(folder, "path:/dev/hidraw3", why), UnitLock::Result::InUse);
  // A run that finds the lock held never removes the holder's file.
  EXPECT_TRUE(std::filesystem::exists(folder / UnitLock::file_name("path:/dev/hidraw3")));
  child->kill();
  // The crash left the file; the next holder takes it over and removes it in its turn.
  EXPECT_EQ(lock.try_take(folder, "path:/dev/hidraw3", why), UnitLock::Result::Taken) << why;
  lock.release();
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

}  // namespace
}  // namespace larkspan::testing
