// The window's two status lights once a whole bridge has ended: neither keeps the green of a
// unit and a link that no longer run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge_rig.h"
#include "support/log_recorder.h"
#include "support/wait.h"

namespace larkspan::testing {
namespace {

// How a run comes to its end: with no unit to find, by a shutdown request, or by losing the unit
// while the link is up.
enum class End { NoUnit, Quit, Unplug };

TEST(StatusLightsTest, AnEndedBridgeAndAStoppedLinkSaySo) {
  struct Case {
    const char* name;
    End end;
    UnitLight unit;
    std::string unit_reason;
    std::string simulator_reason;
  };
  const std::vector<Case> cases = {
      {"no unit", End::NoUnit, UnitLight::Absent, "not found (VID=4098 PID=BB37)", "not started"},
      {"quit", End::Quit, UnitLight::Released, "the bridge has stopped", "the link has stopped"},
      {"unplug without RECONNECT", End::Unplug, UnitLight::Absent, "unplugged; start Larkspan again",
       "the link has stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogRecorder logs;
    BridgeRig rig;
    // Set before start(), because the bridge's thread looks for the unit as soon as it runs.
    rig.backend.present = c.end != End::NoUnit;
    rig.start();
    // Both lights must be seen on first; otherwise the checks after the end would also pass for
    // lights that never came on.
    if (c.end != End::NoUnit) {
      ASSERT_TRUE(rig.psx.wait_for_line("clientName=Larkspan - PFP7 CPT", 10.0));
      ASSERT_TRUE(eventually([&] { return rig.bridge.status_lights().simulator == SimulatorLight::Connected; }, 5.0));
      EXPECT_EQ(rig.bridge.status_lights().unit, UnitLight::Running);
    }
    if (c.end == End::Unplug) rig.backend.unit->unplug();
    if (c.end == End::Quit) rig.bridge.shutdown_request().set();
    // Without rig.serve the thread does not stay to wait for new settings, so the join returns in
    // all three cases and the lights read below are final.
    rig.thread.join();

    const StatusLights lights = rig.bridge.status_lights();
    EXPECT_EQ(lights.unit, c.unit);
    EXPECT_EQ(lights.unit_reason, c.unit_reason);
    // Off in every case; only the reason tells a link that never started from one that stopped.
    EXPECT_EQ(lights.simulator, SimulatorLight::Off);
    EXPECT_EQ(lights.simulator_reason, c.simulator_reason);
  }
}

}  // namespace
}  // namespace larkspan::testing
