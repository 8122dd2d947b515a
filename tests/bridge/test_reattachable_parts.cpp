#include "bridge/reattachable_parts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "support/idle_cdu_parts.h"
#include "support/recording_parts.h"
#include "support/virtual_unit.h"

namespace larkspan::testing {
namespace {

// Threads write numbered reports through one swappable handle while another thread swaps the
// unit behind it again and again. Every report either lands whole on the unit attached at that
// moment or is reported as not written; none reaches a unit after its handle was closed, and
// each writer's reports stay in order across the units.
TEST(SwappableHidDeviceTest, WritesUnderSwapsLandWholeOnOneUnitOrFail) {
  constexpr int WRITERS = 3;
  constexpr int REPORTS = 400;
  constexpr int SWAPS = 60;
  SwappableHidDevice handle;
  std::vector<std::shared_ptr<VirtualUnit>> units{std::make_shared<VirtualUnit>()};
  handle.attach(units.back());

  std::atomic<int> written{0};
  std::atomic<int> refused{0};
  std::atomic<int> closed_handle_used{0};
  std::vector<std::thread> writers;
  writers.reserve(WRITERS);
  for (int id = 0; id < WRITERS; ++id) {
    writers.emplace_back([&, id] {
      for (int n = 0; n < REPORTS; ++n) {
        std::vector<std::uint8_t> report(HID_REPORT_SIZE, static_cast<std::uint8_t>(id));
        report[1] = static_cast<std::uint8_t>(n >> 8);
        report[2] = static_cast<std::uint8_t>(n & 0xFF);
        try {
          (handle.write(report) > 0 ? written : refused)++;
        } catch (const DeviceNotOpenError&) {
          closed_handle_used++;
        }
      }
    });
  }
  std::thread reader([&] {
    for (int n = 0; n < REPORTS; ++n) {
      try {
        handle.read(HID_REPORT_SIZE);
      } catch (const DeviceNotOpenError&) {
        closed_handle_used++;
      } catch (const Error&) {
        // Between a close and the next attach: no unit, as after an unplug.
      }
    }
  });
  for (int swap = 0; swap < SWAPS; ++swap) {
    std::this_thread::yield();
    handle.close();
    units.push_back(std::make_shared<VirtualUnit>());
    handle.attach(units.back());
  }
  for (auto& writer : writers) writer.join();
  reader.join();

  EXPECT_EQ(closed_handle_used.load(), 0) << "a write or read reached a closed handle";
  EXPECT_EQ(written.load() + refused.load(), WRITERS * REPORTS);
  int landed = 0;
  std::vector<int> last_seen(WRITERS, -1);
  for (const auto& unit : units) {
    for (const auto& report : unit->written()) {
      ++landed;
      ASSERT_EQ(report.size(), HID_REPORT_SIZE);
      const int id = report[0];
      ASSERT_LT(id, WRITERS);
      for (std::size_t i = 3; i < report.size(); ++i) ASSERT_EQ(report[i], id) << "a report arrived mixed";
      const int n = report[1] << 8 | report[2];
      EXPECT_GT(n, last_seen[static_cast<std::size_t>(id)]) << "writer " << id << " out of order";
      last_seen[static_cast<std::size_t>(id)] = n;
    }
  }
  EXPECT_EQ(landed, written.load());
}

// While detached, the lights write nothing but keep what the simulator and the keys asked for;
// reattached, they start on the new unit and show the latest light state. The keepalive of a
// detached unit fails, as a write to an unplugged one would.
TEST(ReattachableLightsTest, WhatComesDuringASwapIsShownAtTheReattach) {
  CallJournal journal;
  auto inner = std::make_shared<RecordingLights>(journal);
  ReattachableLights lights(inner);
  lights.start();
  lights.apply_psx_cdu_lights_bitmask(1);
  lights.detach();
  const std::size_t at_detach = journal.entries().size();

  lights.apply_psx_cdu_lights_bitmask(2);
  lights.apply_psx_cdu_lights_bitmask(8);
  lights.force_blackout();
  lights.stop();
  EXPECT_THROW(lights.refresh_screen_brightness_keepalive(), Error);
  lights.change_screen_brightness_step(-1);  // the step still moves; reattach() sends it
  EXPECT_EQ(lights.get_screen_brightness_step(), 15);
  const auto detached = journal.entries();
  EXPECT_EQ(std::vector<std::string>(detached.begin() + static_cast<long>(at_detach), detached.end()),
            std::vector<std::string>{"lights.step -1"});

  lights.reattach();
  const auto after = journal.entries();
  EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<long>(detached.size()), after.end()),
            (std::vector<std::string>{"lights.start", "lights.mask 8"}));
  EXPECT_NO_THROW(lights.refresh_screen_brightness_keepalive());
}

// While detached, the display draws nothing but remembers the latest screen; reattached, it
// starts the new unit (fonts, colors, clear) and draws only that screen. A start that fails
// leaves it detached, so the next frame is only remembered.
TEST(ReattachableDisplayTest, TheLatestScreenOfASwapIsDrawnAtTheReattach) {
  struct Case {
    const char* name;
    std::function<void(ReattachableDisplay&)> while_detached;
    std::vector<std::string> drawn_at_reattach;
  };
  const std::vector<Case> cases = {
      {"frames",
       [](ReattachableDisplay& d) {
         d.send_lines({"one"}, std::nullopt);
         d.send_lines({"two"}, std::nullopt);
       },
       {"display.start", "display.lines two"}},
      {"a frame, then the link's state",
       [](ReattachableDisplay& d) {
         d.send_lines({"one"}, std::nullopt);
         d.show_welcome_screen_with_status("9.9", "NO PSX", 'a');
       },
       {"display.start", "display.welcome 9.9 NO PSX a"}},
      {"nothing new", [](ReattachableDisplay&) {}, {"display.start", "display.lines before"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallJournal journal;
    auto inner = std::make_shared<RecordingDisplay>(journal);
    ReattachableDisplay display(inner);
    display.start();
    display.send_lines({"before"}, std::nullopt);
    display.detach();
    const std::size_t at_detach = journal.entries().size();
    c.while_detached(display);
    display.force_blank_display();
    display.stop();
    EXPECT_EQ(journal.entries().size(), at_detach) << "nothing reaches a detached unit";

    display.reattach();
    const auto after = journal.entries();
    EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<long>(at_detach), after.end()), c.drawn_at_reattach);
  }

  CallJournal journal;
  auto inner = std::make_shared<RecordingDisplay>(journal);
  ReattachableDisplay display(inner);
  display.start();
  display.detach();
  inner->start_error = Error(ErrorKind::Io, "hid.write returned 0 bytes");
  EXPECT_THROW(display.reattach(), Error);
  display.send_lines({"later"}, std::nullopt);
  EXPECT_FALSE(journal.contains("display.lines later")) << "a failed reattach leaves the display detached";
  inner->start_error.reset();
  display.reattach();
  EXPECT_EQ(journal.entries().back(), "display.lines later");
}

// A display that notes a frame drawn while the test has the unit detached.
class WatchedDisplay final : public IdleDisplay {
 public:
  void send_lines(const std::vector<std::string>& lines, const std::optional<std::vector<std::string>>&) override {
    if (detached.load()) drawn_while_detached++;
    std::this_thread::yield();  // a frame takes a while on the wire
    last = lines.front();
  }

  std::atomic<bool> detached{false};
  std::atomic<int> drawn_while_detached{0};
  std::string last;  // written by the drawing thread only, read after it has been joined
};

// The link draws frames from its own thread while the bridge swaps the unit: once detach()
// has returned no frame is being drawn, none is drawn until reattach(), and the last frame
// asked for is the one on the unit after the last reattach.
TEST(ReattachableDisplayTest, NoFrameIsDrawnBetweenDetachAndReattachUnderLoad) {
  auto inner = std::make_shared<WatchedDisplay>();
  ReattachableDisplay display(inner);
  display.start();
  constexpr int FRAMES = 3000;
  std::thread link([&] {
    for (int n = 0; n < FRAMES; ++n) display.send_lines({std::to_string(n)}, std::nullopt);
  });
  for (int swap = 0; swap < 200; ++swap) {
    display.detach();
    inner->detached = true;
    std::this_thread::yield();
    inner->detached = false;
    display.reattach();
  }
  link.join();
  display.detach();
  display.reattach();
  EXPECT_EQ(inner->drawn_while_detached.load(), 0);
  EXPECT_EQ(inner->last, std::to_string(FRAMES - 1));
}

}  // namespace
}  // namespace larkspan::testing
