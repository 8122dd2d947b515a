// The virtual unit that the bridge tests and the soak run against: an unplug is a power cycle.
#include <gtest/gtest.h>

#include "cdu/screen_encoding.h"
#include "core/error.h"
#include "support/virtual_display.h"
#include "support/virtual_unit.h"

namespace larkspan::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The first `count` screen data reports of a blank screen (16 in all).
std::vector<Bytes> blank_screen_reports(std::size_t count) {
  const Bytes stream = display_to_bytes(make_blank_display());
  std::vector<Bytes> reports;
  for (std::size_t pos = 0; pos < stream.size() && reports.size() < count; pos += 63) {
    Bytes report(64, 0);
    report[0] = 0xF2;
    std::copy(stream.begin() + static_cast<std::ptrdiff_t>(pos),
              stream.begin() + static_cast<std::ptrdiff_t>(std::min(pos + 63, stream.size())), report.begin() + 1);
    reports.push_back(report);
  }
  return reports;
}

TEST(VirtualUnitTest, APlugInPowersTheUnitUpAnewAndLeavesOldHandlesDead) {
  VirtualHidBackend backend;
  VirtualDisplay display;
  display.attach(*backend.unit);
  const std::shared_ptr<HidDevice> old_handle = backend.open("virtual://cdu");
  for (const auto& report : blank_screen_reports(5)) ASSERT_EQ(old_handle->write(report), 64);

  backend.unit->unplug();
  EXPECT_TRUE(backend.enumerate(0x4098, 0xBB37).empty());
  EXPECT_THROW(backend.open("virtual://cdu"), Error);
  backend.unit->plug_in();

  // The handle of before stays dead; a new one reaches the unit.
  EXPECT_EQ(old_handle->write(blank_screen_reports(1)[0]), 0);
  EXPECT_THROW(old_handle->read(64), Error);
  EXPECT_FALSE(backend.unit->closed()) << "the old handle is still open, if dead";
  old_handle->close();
  EXPECT_TRUE(backend.unit->closed());
  const std::shared_ptr<HidDevice> handle = backend.open("virtual://cdu");
  EXPECT_FALSE(backend.unit->closed());
  // The display forgot the cut screen: a whole one reads without a fault.
  for (const auto& report : blank_screen_reports(16)) ASSERT_EQ(handle->write(report), 64);
  EXPECT_TRUE(display.problems().empty()) << ::testing::PrintToString(display.problems());
  EXPECT_EQ(display.screens_received(), 1);

  // Plugged in already: no power cycle, and the handle stays good.
  backend.unit->plug_in();
  EXPECT_EQ(handle->write(blank_screen_reports(1)[0]), 64);
}

// A failed write with the unit plugged in (a transient failure) is no power cycle: the display
// still holds the screen the failure cut, and a new screen restarts it.
TEST(VirtualUnitTest, AFailedWriteLeavesTheDisplayInsideTheCutScreen) {
  VirtualUnit unit;
  VirtualDisplay display;
  display.attach(unit);
  unit.fail_one_write_after(5);
  const auto reports = blank_screen_reports(16);
  for (std::size_t i = 0; i < 5; ++i) ASSERT_EQ(unit.write(reports[i]), 64);
  EXPECT_EQ(unit.write(reports[5]), 0);
  for (const auto& report : reports) ASSERT_EQ(unit.write(report), 64);
  EXPECT_EQ(display.problems(), std::vector<std::string>{"screen restarted after 105 cells"});
  EXPECT_EQ(display.screens_received(), 1);
}

}  // namespace
}  // namespace larkspan::testing
