// Choosing the unit to open: the product id's records, the SERIAL setting, and the units that
// earlier runs hold.
#include "hid/unit_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_recorder.h"
#include "support/temp_dir.h"
#include "support/virtual_unit.h"

namespace larkspan::testing {
namespace {

// Path and serial are the only fields that differ between records made here, so a test can tell
// which unit was chosen by its path alone.
HidDeviceInfo record(const std::string& path, const std::string& serial) {
  return {path, "PFP-7 CDU", 0, 0xFF00, 1, serial};
}

using Outcome = UnitSearch::Outcome;

// Each case first plays the earlier runs, which take units and keep their locks, then makes the
// search under test with the same lock folder. A fresh folder per case keeps one case's locks out
// of the next.
TEST(UnitSearchTest, SerialAndEarlierRunsDecideTheRecord) {
  struct Case {
    const char* name;
    std::vector<HidDeviceInfo> records;
    std::vector<std::string> earlier_serials;  // the SERIAL settings of runs started before, still running
    std::string serial;
    Outcome outcome;
    std::string path;  // the chosen record's, when found
  };
  // In the case where the second run takes the second unit, the earlier run has no serial and
  // takes "a"; the search finds "a" locked and moves on to "b". With a serial set, a held unit
  // gives InUse even if another unit is free.
  const std::vector<Case> cases = {
      {"no unit", {}, {}, "", Outcome::NotFound, ""},
      {"one free unit", {record("a", "")}, {}, "", Outcome::Found, "a"},
      {"one unit held", {record("a", "")}, {""}, "", Outcome::InUse, ""},
      {"two identical units: the second run takes the second",
       {record("a", ""), record("b", "")},
       {""},
       "",
       Outcome::Found,
       "b"},
      {"two identical units, both held", {record("a", ""), record("b", "")}, {"", ""}, "", Outcome::InUse, ""},
      {"serial picks the second", {record("a", "S1"), record("b", "S2")}, {}, "S2", Outcome::Found, "b"},
      {"serial absent", {record("a", "S1"), record("b", "S2")}, {}, "S3", Outcome::NotFound, ""},
      {"serial is exact", {record("a", "S1")}, {}, "s1", Outcome::NotFound, ""},
      {"serial held: never another unit", {record("a", "S1"), record("b", "S2")}, {"S1"}, "S1", Outcome::InUse, ""},
      {"other unit held by serial", {record("a", "S1"), record("b", "S2")}, {"S1"}, "", Outcome::Found, "b"},
      // Two records of one unit (two interfaces) share its serial, so share its lock.
      {"one unit with two records", {record("a", "S1"), record("b", "S1")}, {""}, "", Outcome::InUse, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    VirtualHidBackend backend;
    backend.records = c.records;
    // The earlier results stay in this vector until the case ends, because each carries the lock
    // that makes its unit count as held.
    std::vector<UnitSearch> earlier;
    for (const auto& serial : c.earlier_serials) {
      earlier.push_back(find_unit(backend, 0x4098, 0xBB37, serial, dir.path()));
      // A failed earlier run would leave its unit free and make the final result meaningless, so
      // the case stops here.
      ASSERT_EQ(earlier.back().outcome, Outcome::Found);
      ASSERT_TRUE(earlier.back().lock.held());
    }
    const UnitSearch search = find_unit(backend, 0x4098, 0xBB37, c.serial, dir.path());
    EXPECT_EQ(search.outcome, c.outcome);
    // With a usable lock folder, Found comes with a held lock, and the other two outcomes come
    // with no lock and an empty record path.
    EXPECT_EQ(search.lock.held(), c.outcome == Outcome::Found);
    EXPECT_EQ(search.record.path, c.path);
  }
}

// Both searches use one lock folder and both units report "0001", so the second is free only if
// the lock also depends on the product id. The first result stays in scope, lock included, during
// the second search.
TEST(UnitSearchTest, TwoModelsReportingOneSerialAreTwoUnits) {
  TempDir dir;
  VirtualHidBackend captain;
  captain.records = {record("a", "0001")};
  VirtualHidBackend first_officer;
  first_officer.product_id = 0xBB38;
  first_officer.records = {record("b", "0001")};
  const UnitSearch held = find_unit(captain, 0x4098, 0xBB37, "", dir.path());
  ASSERT_EQ(held.outcome, Outcome::Found);
  const UnitSearch other = find_unit(first_officer, 0x4098, 0xBB38, "", dir.path());
  EXPECT_EQ(other.outcome, Outcome::Found);
  EXPECT_TRUE(other.lock.held());
}

TEST(UnitSearchTest, OtherIdsFindNothing) {
  TempDir dir;
  VirtualHidBackend backend;
  EXPECT_EQ(find_unit(backend, 0x4098, 0xBB38, "", dir.path()).outcome, Outcome::NotFound);
  EXPECT_EQ(find_unit(backend, 0x4099, 0xBB37, "", dir.path()).outcome, Outcome::NotFound);
}

// Here Found does not imply a held lock: a unit that cannot be locked is still used, and the first
// record wins.
TEST(UnitSearchTest, WithoutAUsableLockFolderTheUnitIsStillTaken) {
  LogRecorder logs;
  TempDir dir;
  // A regular file stands where the lock folder should be, so the folder cannot be created.
  write_file(dir / "plain-file", "x");
  VirtualHidBackend backend;
  backend.records = {record("a", ""), record("b", "")};

  const UnitSearch unlocked = find_unit(backend, 0x4098, 0xBB37, "", dir / "plain-file");
  EXPECT_EQ(unlocked.outcome, Outcome::Found);
  EXPECT_EQ(unlocked.record.path, "a");
  EXPECT_FALSE(unlocked.lock.held());
  // There are two records but one message: the failure is reported once for the search.
  ASSERT_EQ(logs.messages().size(), 1u);
  const std::string line = logs.messages().front();
  // The system's own reason varies, so only the fixed start, the path and the fixed end are
  // compared.
  EXPECT_EQ(line.rfind("[HID] cannot lock the CDU for this run (cannot create ", 0), 0u) << line;
  EXPECT_NE(line.find("plain-file"), std::string::npos) << line;
  EXPECT_NE(line.find("); going on without the lock"), std::string::npos) << line;

  // No folder at all (the tests' bridges): nothing is locked and nothing is logged.
  logs.clear();
  const UnitSearch plain = find_unit(backend, 0x4098, 0xBB37, "", std::nullopt);
  EXPECT_EQ(plain.outcome, Outcome::Found);
  EXPECT_EQ(plain.record.path, "a");
  EXPECT_FALSE(plain.lock.held());
  EXPECT_TRUE(logs.messages().empty());
}

}  // namespace
}  // namespace larkspan::testing
