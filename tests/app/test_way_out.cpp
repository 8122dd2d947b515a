// Every way the bridge stops reading its unit lets go of the keys held on it: a CLR or ATC
// still down reaches the simulator as one release before the link closes. A termination request
// runs the same orderly shutdown, and a second one does not cut a CLR hold or the save short.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bridge_rig.h"
#include "support/log_recorder.h"
#include "support/wait.h"

namespace larkspan::testing {
namespace {

enum class WayOut { Unplug, UnplugWithReconnect, Quit, Termination };

struct HeldKey {
  const char* name;
  std::pair<int, int> position;
  std::string press;  // the key line of its press
};

const HeldKey CLR{"CLR", {9, 6}, "Qh401=39"};
const HeldKey ATC{"ATC", {2, 7}, "Qh401=60"};

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += "  " + line + "\n";
  return text;
}

// Holds `key` on the unit, takes the bridge out `way`, and checks what the simulator saw: the
// press, then exactly one release, with nothing of the key after it. Empty when all is well,
// else what went wrong (so that a child process can report it).
std::string release_on_way_out(WayOut way, const HeldKey& key) {
  LogRecorder logs;
  const bool reconnect = way == WayOut::UnplugWithReconnect;
  BridgeRig rig(std::string("[FMC]\nATC_KEY = ATC\n") + (reconnect ? "RECONNECT = yes\n" : ""));
  rig.handle_signals = way == WayOut::Termination;
  rig.start();
  if (!rig.psx.wait_for_line("clientName=Larkspan - PFP7 CPT", 10.0)) return "no connection";
  if (!eventually([&] { return logs.contains("[PSX] connected"); }, 5.0)) return "no connected line";

  // Down for two reports and kept down: pressed, never let go on the unit.
  rig.backend.unit->push_input(BridgeRig::keys_down({key.position}));
  rig.backend.unit->push_input(BridgeRig::keys_down({key.position}));
  if (!rig.psx.wait_for_line(key.press, 3.0)) return "no press: \n" + joined(rig.psx.line_texts());

  switch (way) {
    case WayOut::Unplug:
      rig.backend.unit->unplug();
      rig.thread.join();
      break;
    case WayOut::UnplugWithReconnect:
      rig.backend.unit->unplug();
      if (!eventually([&] { return rig.bridge.unit_state() == UnitState::Waiting; }, 5.0)) return "no wait";
      // The link stays up: the release goes out on it while the unit is away.
      if (!rig.psx.wait_for_line("Qh401=-1", 3.0)) return "no release while away";
      break;
    case WayOut::Quit:
      rig.stop();
      break;
    case WayOut::Termination:
      std::raise(SIGTERM);
      rig.thread.join();
      break;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // anything late would show now
  rig.stop();

  const std::vector<std::string> lines = rig.psx.line_texts();
  const auto press = std::find(lines.begin(), lines.end(), key.press);
  const auto release = std::find(lines.begin(), lines.end(), "Qh401=-1");
  if (press == lines.end() || release == lines.end() || release < press ||
      std::count(lines.begin(), lines.end(), "Qh401=-1") != 1) {
    return "expected the press, then one release:\n" + joined(lines);
  }
  if (rig.psx.connection_count() != 1) return "the link reconnected";
  return "";
}

TEST(WayOutTest, AKeyHeldOnTheUnitIsReleasedOnceInTheSimulator) {
  const struct {
    const char* name;
    WayOut way;
  } ways[] = {
      {"unplug", WayOut::Unplug}, {"unplug with RECONNECT", WayOut::UnplugWithReconnect}, {"quit", WayOut::Quit}};
  for (const auto& way : ways) {
    for (const HeldKey& key : {CLR, ATC}) {
      SCOPED_TRACE(std::string(way.name) + ", " + key.name + " held");
      EXPECT_EQ(release_on_way_out(way.way, key), "");
    }
  }
}

#if !defined(_WIN32)
// The handlers are process-wide and a request is never forgotten: each case in a child process.
TEST(WayOutDeathTest, AKeyHeldOnTheUnitIsReleasedOnceAtATerminationRequest) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const HeldKey& key : {CLR, ATC}) {
    SCOPED_TRACE(key.name);
    EXPECT_EXIT(
        {
          const std::string fault = release_on_way_out(WayOut::Termination, key);
          std::fputs(fault.empty() ? "released once\n" : fault.c_str(), stderr);
          std::_Exit(fault.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "released once");
  }
}

// A termination request while a scratchpad command holds CLR in the simulator: the hold runs
// its full second and the settings are saved, though a second request comes meanwhile.
std::string hold_through_two_terminations() {
  LogRecorder logs;
  BridgeRig rig;
  rig.handle_signals = true;
  rig.start();
  if (!rig.psx.wait_for_line("clientName=Larkspan - PFP7 CPT", 10.0)) return "no connection";
  if (!eventually([&] { return logs.contains("[PSX] connected"); }, 5.0)) return "no connected line";
  rig.psx.send("Qs75=CDU-C\n");  // the left CDU's scratchpad: switch to C, clear L's with CLR held
  if (!rig.psx.wait_for_line("Qh401=39", 3.0)) return "no hold";
  std::raise(SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::raise(SIGTERM);
  rig.thread.join();
  // The release goes out before the link closes; the stand-in may still be reading it.
  if (!rig.psx.wait_for_line("Qh401=-1", 3.0)) return "the hold was not ended";

  const auto lines = rig.psx.lines();
  const auto find = [&](const std::string& text) {
    return std::find_if(lines.begin(), lines.end(), [&](const auto& line) { return line.text == text; });
  };
  const auto pressed = find("Qh401=39");
  const auto released = find("Qh401=-1");
  if (released == lines.end()) return "the hold was not ended";
  // The hold's one second on the link's clock, as the stand-in received it: a cut-short hold
  // ends within a few milliseconds of the request, far below this.
  const double held = std::chrono::duration<double>(released->at - pressed->at).count();
  if (held < 0.9) return "the hold lasted only " + std::to_string(held) + " s";
  const std::string ini = read_file(rig.settings_file());
  if (ini.find("ACTIVE_CDU = C") == std::string::npos) return "settings not saved:\n" + ini;
  if (logs.messages().back() != "[END]") return "no [END]";
  return "";
}

TEST(WayOutDeathTest, ASecondTerminationRequestCutsNeitherTheHoldNorTheSave) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string fault = hold_through_two_terminations();
        std::fputs(fault.empty() ? "held and saved\n" : fault.c_str(), stderr);
        std::_Exit(fault.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "held and saved");
}
#endif

}  // namespace
}  // namespace larkspan::testing
