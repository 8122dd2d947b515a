// RECONNECT = yes through the whole bridge: the real lights controller, display sender and PSX
// link against the virtual unit, which the sequences below unplug and plug back in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge_rig.h"
#include "cdu/screen_encoding.h"
#include "core/error.h"
#include "support/log_recorder.h"
#include "support/wait.h"

namespace larkspan::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int FONT_AND_SETUP_REPORTS = 462;
const std::string WAITING = "[HID] waiting for the CDU (VID=4098 PID=BB37)";
const std::string DISCONNECTED = "[HID] CDU disconnected";
const std::string NOT_FOUND = "[ERROR] WINCTRL CDU not found.";
// The line after it begins so; it goes on with where the system lists units, and the lines
// after it with the settings dialog and the settings file (not kept by the sequences below).
const std::string NONE_PRESENT = "[HID] No WINCTRL unit is present:";
bool after_none_present(const std::string& line) {
  return line.starts_with("[HID] Then choose it") || line.starts_with("[HID] The ids ");
}
const std::string READY = "[CDU] ready";
const std::string PSX_CONNECTED = "[PSX] connected";
const std::string END = "[END]";
const std::string WELCOME_ROW = "        LARKSPAN        ";

Bytes light(int type, int value) {
  return {0x02, 0x33, 0xBB, 0, 0, 0x03, 0x49, static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(value),
          0,    0,    0,    0, 0};
}

// Both backlights at a value, then the five lights off: what the lights send on every plug-in.
std::vector<Bytes> lights_start(int backlight) {
  std::vector<Bytes> out{light(1, backlight), light(0, backlight)};
  for (int type = 3; type <= 7; ++type) out.push_back(light(type, 0));
  return out;
}

std::string row(const std::string& text) { return text + std::string(24 - text.size(), ' '); }

// One bridge with RECONNECT = yes and what a sequence does to it.
struct Session {
  LogRecorder logs;
  BridgeRig rig{"[FMC]\nRECONNECT = yes\n"};
  VirtualUnit& unit = *rig.backend.unit;

  std::size_t count(const std::string& line) const {
    std::size_t n = 0;
    for (const auto& m : logs.messages()) n += m == line ? 1 : 0;
    return n;
  }
  bool wait_count(const std::string& line, std::size_t n, double timeout = 5.0) const {
    return eventually([&] { return count(line) >= n; }, timeout);
  }
  bool wait_state(UnitState state, double timeout = 5.0) {
    return eventually([&] { return rig.bridge.unit_state() == state; }, timeout);
  }
  bool wait_row(int r, const std::string& text, double timeout = 5.0) {
    return eventually([&] { return rig.display.row_text(r) == row(text); }, timeout);
  }
  // The screen lines of the left CDU, all rows `text`.
  bool send_page(const std::string& text) {
    std::string lines;
    for (int q = 62; q < 76; ++q) lines += "Qs" + std::to_string(q) + "=" + text + "\n";
    return rig.psx.send(lines);
  }
  // Starts the bridge with the unit plugged in and waits until the link has connected.
  void start_running() {
    rig.start();
    ASSERT_TRUE(rig.psx.wait_for_connections(1, 10.0));
    // The stand-in sees the connection before the link logs it: wait for the line too.
    ASSERT_TRUE(wait_count(PSX_CONNECTED, 1));
    ASSERT_TRUE(wait_state(UnitState::Running));
  }
  // Pulls the unit out and waits until the bridge waits for it.
  void unplug() {
    const std::size_t waits = count(WAITING);
    unit.unplug();
    ASSERT_TRUE(wait_count(WAITING, waits + 1));
    ASSERT_TRUE(unit.closed());
    EXPECT_EQ(rig.bridge.unit_state(), UnitState::Waiting);
  }
  // A key on the unit reaches the PSX stand-in.
  void expect_keys_flow() {
    rig.press({4, 6});  // "2"
    EXPECT_TRUE(rig.psx.wait_for_line("Qh401=2", 3.0));
  }
  std::vector<Bytes> written_from(std::size_t mark) const {
    const auto all = unit.written();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end()};
  }
};

// The reports of a plug-in: the lights' start, the lights PSX has on, the fonts and color
// set-up, then screen data only.
void expect_plug_in_stream(const std::vector<Bytes>& reports, int backlight, const std::vector<Bytes>& lights_on) {
  std::vector<Bytes> lights = lights_start(backlight);
  lights.insert(lights.end(), lights_on.begin(), lights_on.end());
  ASSERT_GT(reports.size(), lights.size() + FONT_AND_SETUP_REPORTS);
  EXPECT_EQ(std::vector<Bytes>(reports.begin(), reports.begin() + static_cast<std::ptrdiff_t>(lights.size())), lights);
  for (std::size_t i = lights.size(); i < reports.size(); ++i) {
    const std::uint8_t expected = i < lights.size() + FONT_AND_SETUP_REPORTS ? 0xF0 : 0xF2;
    ASSERT_EQ(reports[i][0], expected) << "report " << i;
  }
  // A unit that saw only these reports has both fonts and reads everything that follows.
  VirtualDisplay fresh;
  fresh.feed_all(reports);
  EXPECT_TRUE(fresh.problems().empty()) << ::testing::PrintToString(fresh.problems());
  EXPECT_TRUE(fresh.font_head(1).has_value() && fresh.font_head(2).has_value());
  EXPECT_EQ(fresh.glyphs(1).size(), 116u);
}

// The display's reports of one plug-in, light messages left out (the lights may write between
// any two of them): the whole start-up as one command stream, then screen data only, which a
// unit that saw nothing before reads without a fault.
void expect_start_up_then_whole_screens(const std::vector<Bytes>& reports) {
  std::vector<Bytes> display_reports;
  for (const auto& report : reports) {
    if (report[0] != 0x02) display_reports.push_back(report);
  }
  ASSERT_GT(display_reports.size(), static_cast<std::size_t>(FONT_AND_SETUP_REPORTS));
  for (std::size_t i = 0; i < display_reports.size(); ++i) {
    const std::uint8_t expected = i < FONT_AND_SETUP_REPORTS ? 0xF0 : 0xF2;
    ASSERT_EQ(display_reports[i][0], expected) << "report " << i;
  }
  VirtualDisplay fresh;
  fresh.feed_all(reports);
  EXPECT_TRUE(fresh.problems().empty()) << ::testing::PrintToString(fresh.problems());
  EXPECT_GT(fresh.screens_received(), 0);
}

struct Sequence {
  const char* name;
  bool present_at_start;
  std::function<void(Session&)> run;
  // The unit's state lines in order: [HID], the first "not found" line, [CDU] ready, [PSX]
  // connected and [END].
  std::vector<std::string> log;
  std::vector<std::string> opened;
  // The saved BRIGHTNESS, if the settings were saved.
  std::optional<int> saved_brightness;
};

TEST(ReconnectTest, SequencesOfUnplugAndReplug) {
  const std::vector<Sequence> sequences = {
      {"absent at start, then plugged in",
       false,
       [](Session& s) {
         s.rig.start();
         ASSERT_TRUE(s.wait_count(WAITING, 1));
         EXPECT_EQ(s.rig.bridge.unit_state(), UnitState::Waiting);
         std::this_thread::sleep_for(std::chrono::milliseconds(1200));
         EXPECT_EQ(s.unit.write_attempts(), 0u);
         EXPECT_EQ(s.rig.psx.connection_count(), 0) << "the link starts with the unit";
         s.rig.backend.present = true;
         ASSERT_TRUE(s.rig.psx.wait_for_connections(1, 5.0));
         ASSERT_TRUE(s.wait_state(UnitState::Running));
         expect_plug_in_stream(s.written_from(0), 0xB4, {});
         EXPECT_EQ(s.rig.display.row_text(3), WELCOME_ROW);
         s.expect_keys_flow();
       },
       {NOT_FOUND, NONE_PRESENT, WAITING, READY, PSX_CONNECTED, END},
       {"virtual://cdu"},
       16},
      {"present, unplugged, replugged",
       true,
       [](Session& s) {
         s.start_running();
         ASSERT_TRUE(s.rig.psx.send("Qi86=1\n"));  // EXEC on
         ASSERT_TRUE(s.send_page("PAGE ONE"));
         ASSERT_TRUE(s.wait_row(0, "PAGE ONE"));
         s.rig.press({3, 2});  // BRT+: step 17, and the bar for 2.2 s
         ASSERT_TRUE(eventually([&] { return s.rig.display.row_text(13) != row("PAGE ONE"); }, 3.0));
         ASSERT_TRUE(s.wait_row(13, "PAGE ONE"));
         s.unplug();
         EXPECT_NE(read_file(s.rig.settings_file()).find("BRIGHTNESS = 17"), std::string::npos);
         // While away: the link stays up and keeps what PSX sends; nothing is written.
         const std::size_t attempts = s.unit.write_attempts();
         ASSERT_TRUE(s.send_page("PAGE TWO"));
         ASSERT_TRUE(s.rig.psx.send("Qi86=0\nQi86=3\n"));  // EXEC and DSPY on
         std::this_thread::sleep_for(std::chrono::milliseconds(1500));
         EXPECT_EQ(s.unit.write_attempts(), attempts);
         const std::size_t mark = s.unit.written_count();
         const int screens = s.rig.display.screens_received();
         s.unit.plug_in();
         const auto plugged = std::chrono::steady_clock::now();
         ASSERT_TRUE(s.wait_row(0, "PAGE TWO"));
         EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - plugged).count(), 2.0);
         ASSERT_TRUE(s.wait_state(UnitState::Running));
         std::this_thread::sleep_for(std::chrono::milliseconds(200));
         expect_plug_in_stream(s.written_from(mark), 0xBF, {light(7, 1), light(3, 1)});
         EXPECT_EQ(s.rig.display.screens_received(), screens + 1) << "the current frame, no welcome screen";
         EXPECT_EQ(s.rig.psx.connection_count(), 1);
         s.expect_keys_flow();
       },
       {READY, PSX_CONNECTED, DISCONNECTED, WAITING, READY, END},
       {"virtual://cdu", "virtual://cdu"},
       17},
      {"unplugged during the fonts of a replug",
       true,
       [](Session& s) {
         s.start_running();
         ASSERT_TRUE(s.send_page("FONTS"));
         ASSERT_TRUE(s.wait_row(0, "FONTS"));
         s.unplug();
         s.unit.unplug_after_writes(7 + 100);  // the lights and part of the fonts
         s.unit.plug_in();
         ASSERT_TRUE(s.wait_count(WAITING, 2));
         const std::size_t mark = s.unit.written_count();
         s.unit.plug_in();
         ASSERT_TRUE(s.wait_state(UnitState::Running));
         ASSERT_TRUE(s.wait_row(0, "FONTS"));
         expect_plug_in_stream(s.written_from(mark), 0xB4, {});
         s.expect_keys_flow();
       },
       {READY, PSX_CONNECTED, DISCONNECTED, WAITING, DISCONNECTED, WAITING, READY, END},
       {"virtual://cdu", "virtual://cdu", "virtual://cdu"},
       16},
      {"unplugged during the fonts of the first start",
       true,
       [](Session& s) {
         s.unit.unplug_after_writes(7 + 200);
         s.rig.start();
         ASSERT_TRUE(s.wait_count(WAITING, 1));
         EXPECT_EQ(s.rig.psx.connection_count(), 0);
         const std::size_t mark = s.unit.written_count();
         s.unit.plug_in();
         ASSERT_TRUE(s.rig.psx.wait_for_connections(1, 5.0));
         ASSERT_TRUE(s.wait_state(UnitState::Running));
         expect_plug_in_stream(s.written_from(mark), 0xB4, {});
         EXPECT_EQ(s.rig.display.row_text(3), WELCOME_ROW) << "the start-up was never finished";
       },
       {DISCONNECTED, WAITING, READY, PSX_CONNECTED, END},
       {"virtual://cdu", "virtual://cdu"},
       16},
      {"unplugged during a frame",
       true,
       [](Session& s) {
         s.start_running();
         ASSERT_TRUE(s.send_page("BEFORE"));
         ASSERT_TRUE(s.wait_row(0, "BEFORE"));
         s.unit.unplug_after_writes(2);  // two screen reports of the next frame, then gone
         ASSERT_TRUE(s.send_page("DURING"));
         ASSERT_TRUE(s.wait_count(WAITING, 1));
         EXPECT_EQ(s.rig.display.row_text(0), row("BEFORE"));
         s.unit.plug_in();
         ASSERT_TRUE(s.wait_row(0, "DURING"));
         ASSERT_TRUE(s.wait_state(UnitState::Running));
         s.expect_keys_flow();
       },
       {READY, PSX_CONNECTED, DISCONNECTED, WAITING, READY, END},
       {"virtual://cdu", "virtual://cdu"},
       16},
      {"writes failing under a brightness key",
       true,
       [](Session& s) {
         s.start_running();
         ASSERT_TRUE(s.send_page("BRIGHT"));
         ASSERT_TRUE(s.wait_row(0, "BRIGHT"));
         s.unit.fail_writes(true);
         s.rig.press({3, 2});  // BRT+: step 17, and a frame for the bar that cannot be written
         ASSERT_TRUE(s.wait_count(WAITING, 1));
         s.unit.fail_writes(false);
         ASSERT_TRUE(s.wait_state(UnitState::Running));
         ASSERT_TRUE(s.wait_row(0, "BRIGHT"));
         EXPECT_EQ(s.rig.errors.str(), "") << "the bridge goes on";
         s.expect_keys_flow();
       },
       {READY, PSX_CONNECTED, DISCONNECTED, WAITING, READY, END},
       {"virtual://cdu", "virtual://cdu"},
       17},
      {"a write failing once inside a brightness frame",
       true,
       [](Session& s) {
         s.start_running();
         ASSERT_TRUE(s.send_page("BRIGHT"));
         ASSERT_TRUE(s.wait_row(0, "BRIGHT"));
         const std::size_t mark = s.unit.written_count();
         // BRT+: the two backlights, then the bar's frame of 17 reports, whose fourth fails.
         s.unit.fail_one_write_after(2 + 3);
         s.rig.press({3, 2});
         ASSERT_TRUE(s.wait_count(WAITING, 1));
         // The unit stayed plugged in: before the bridge let go of the handle it sent the rest
         // of the frame, so that the unit is not left inside it.
         const auto after = s.written_from(mark);
         ASSERT_EQ(after.size(), 2u + 3 + 14);
         for (std::size_t i = 2; i < after.size(); ++i) EXPECT_EQ(after[i][0], 0xF2) << i;
         ASSERT_TRUE(s.wait_state(UnitState::Running));
         ASSERT_TRUE(s.wait_row(0, "BRIGHT"));
         s.expect_keys_flow();
       },
       {READY, PSX_CONNECTED, DISCONNECTED, WAITING, READY, END},
       {"virtual://cdu", "virtual://cdu"},
       17},
      {"replugged at another device path",
       true,
       [](Session& s) {
         s.start_running();
         ASSERT_TRUE(s.send_page("MOVED"));
         ASSERT_TRUE(s.wait_row(0, "MOVED"));
         s.unplug();
         s.rig.backend.move_to("virtual://other-port");
         s.unit.plug_in();
         ASSERT_TRUE(s.wait_state(UnitState::Running));
         ASSERT_TRUE(s.wait_row(0, "MOVED"));
         s.expect_keys_flow();
       },
       {READY, PSX_CONNECTED, DISCONNECTED, WAITING, READY, END},
       {"virtual://cdu", "virtual://other-port"},
       16},
      {"quit while waiting at start",
       false,
       [](Session& s) {
         s.rig.start();
         ASSERT_TRUE(s.wait_count(WAITING, 1));
         const auto asked = std::chrono::steady_clock::now();
         s.rig.stop();
         EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count(), 0.5);
         EXPECT_EQ(s.unit.write_attempts(), 0u);
       },
       {NOT_FOUND, NONE_PRESENT, WAITING, END},
       {},
       std::nullopt},
      {"quit while waiting after an unplug",
       true,
       [](Session& s) {
         s.start_running();
         s.unplug();
         const std::size_t attempts = s.unit.write_attempts();
         const auto asked = std::chrono::steady_clock::now();
         s.rig.stop();
         EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count(), 3.0);
         EXPECT_EQ(s.unit.write_attempts(), attempts) << "no shutdown writes to a unit that is away";
       },
       {READY, PSX_CONNECTED, DISCONNECTED, WAITING, END},
       {"virtual://cdu"},
       16},
  };

  for (const Sequence& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    auto session = std::make_unique<Session>();
    Session& s = *session;
    s.rig.backend.present = sequence.present_at_start;
    sequence.run(s);
    s.rig.stop();

    std::vector<std::string> log;
    for (const auto& m : s.logs.messages()) {
      if (m.starts_with(NONE_PRESENT)) {
        log.push_back(NONE_PRESENT);
      } else if (after_none_present(m)) {
        continue;
      } else if (m.starts_with("[HID]") || m == NOT_FOUND || m == READY || m == PSX_CONNECTED || m == END) {
        log.push_back(m);
      }
    }
    EXPECT_EQ(log, sequence.log);
    EXPECT_EQ(s.rig.backend.opened(), sequence.opened);
    EXPECT_EQ(s.rig.bridge.unit_state(), UnitState::Running) << "an ended bridge waits for nothing";
    EXPECT_TRUE(s.rig.display.problems().empty()) << ::testing::PrintToString(s.rig.display.problems());
    const std::string ini = read_file(s.rig.settings_file());
    if (sequence.saved_brightness) {
      EXPECT_NE(ini.find("ACTIVE_CDU = L"), std::string::npos) << ini;
      EXPECT_NE(ini.find("BRIGHTNESS = " + std::to_string(*sequence.saved_brightness)), std::string::npos) << ini;
    } else {
      EXPECT_EQ(ini.find("BRIGHTNESS"), std::string::npos) << ini;
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// An unplug that cuts a frame after any of its reports: the unit comes back powered up anew,
// and what it gets after the plug-in is the start-up and whole screens, the frame in full among
// them. Lower-case o and r become cells of 4 and 5 bytes, so that reports also end inside cells.
TEST(ReconnectTest, AnUnplugAtAnyReportOfAFrame) {
  const std::string page = "ro ro ro ro ro ro ro ro";  // 22 screen data reports
  const std::string drawn = "→° →° →° →° →° →° →° →° ";
  for (const std::size_t reports_before_unplug : {1, 2, 11, 21}) {
    SCOPED_TRACE("unplugged after report " + std::to_string(reports_before_unplug) + " of the frame");
    auto session = std::make_unique<Session>();
    Session& s = *session;
    s.start_running();
    ASSERT_TRUE(s.send_page("BEFORE"));
    ASSERT_TRUE(s.wait_row(0, "BEFORE"));
    s.unit.unplug_after_writes(reports_before_unplug);
    ASSERT_TRUE(s.send_page(page));
    ASSERT_TRUE(s.wait_count(WAITING, 1));
    const std::size_t mark = s.unit.written_count();
    s.unit.plug_in();
    ASSERT_TRUE(s.wait_state(UnitState::Running));
    EXPECT_TRUE(eventually([&] { return s.rig.display.row_text(0) == drawn; }, 5.0)) << s.rig.display.row_text(0);
    expect_plug_in_stream(s.written_from(mark), 0xB4, {});
    // The unit as these tests model it, having seen every report since the first start.
    EXPECT_TRUE(s.rig.display.problems().empty()) << ::testing::PrintToString(s.rig.display.problems());
  }
}

// Two writers around a reattach: the link draws from its own threads (PSX pages on the frame
// timer; CDU switches and the about panel from the window's thread) while the bridge's thread
// takes the unit back after unplug after unplug. No frame may reach a plug-in's unit inside its
// start-up, and none that began before the unplug may go on after it.
TEST(ReconnectTest, FramesOfOtherThreadsNeverCrossAReattach) {
  Session s;
  s.start_running();
  const std::shared_ptr<PsxLink> link = s.rig.link();
  ASSERT_NE(link, nullptr);
  // Joined when the test ends, also when an assertion ends it early.
  struct Traffic {
    std::atomic<bool> running{true};
    std::vector<std::thread> threads;
    void stop() {
      running = false;
      for (auto& thread : threads) {
        if (thread.joinable()) thread.join();
      }
    }
    ~Traffic() { stop(); }
  } traffic;
  traffic.threads.emplace_back([&] {
    for (int n = 0; traffic.running; ++n) {
      s.send_page("PAGE " + std::to_string(n));
      std::this_thread::sleep_for(std::chrono::milliseconds(55 + n % 20));
    }
  });
  traffic.threads.emplace_back([&] {
    for (int n = 0; traffic.running; ++n) {
      try {
        if (n % 4 == 3) {
          link->show_about_overlay();
          link->hide_about_overlay();
        } else {
          link->set_active_cdu(std::string(1, "LCR"[n % 3]));
        }
      } catch (const Error& error) {
        // A unit whose cable was just pulled fails the write before the bridge notices.
        EXPECT_EQ(error.kind(), ErrorKind::Io) << describe_error(error);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1 + n % 5));
    }
  });

  // The reports written after each unplug; the unit takes none while it is away.
  std::vector<std::size_t> marks;
  for (int cycle = 0; cycle < 6; ++cycle) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + 37 * cycle));
    s.unplug();
    marks.push_back(s.unit.written_count());
    s.unit.plug_in();
    ASSERT_TRUE(s.wait_state(UnitState::Running));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  s.unplug();
  marks.push_back(s.unit.written_count());
  traffic.stop();

  const auto all = s.unit.written();
  for (std::size_t i = 0; i + 1 < marks.size(); ++i) {
    SCOPED_TRACE("plug-in " + std::to_string(i + 1));
    expect_start_up_then_whole_screens(std::vector<Bytes>(all.begin() + static_cast<std::ptrdiff_t>(marks[i]),
                                                          all.begin() + static_cast<std::ptrdiff_t>(marks[i + 1])));
  }
}

}  // namespace
}  // namespace larkspan::testing
