// A stop during the start-up of a bridge without RECONNECT, with the real parts and the start-up
// at its real pace: it ends at the pause it is in, the unit is darkened and let go, and the link
// it was about to start never starts: no connection to the simulator, no client name.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bridge/settings_editor.h"
#include "bridge_rig.h"
#include "support/log_recorder.h"
#include "support/wait.h"

namespace larkspan::testing {
namespace {

// Where the first message that begins with `prefix` stands in `messages`; their size if none.
std::size_t position_of(const std::vector<std::string>& messages, const std::string& prefix) {
  return static_cast<std::size_t>(
      std::find_if(messages.begin(), messages.end(), [&](const auto& m) { return m.rfind(prefix, 0) == 0; }) -
      messages.begin());
}

TEST(StoppedStartUpTest, AStopDuringTheStartUpNeverStartsTheLink) {
  struct Case {
    const char* name;
    std::string during;  // the start of the line after which the stop comes
    bool new_settings;   // the dialog's OK rather than Quit
  };
  const std::vector<Case> cases = {
      {"quit during the font upload", "[CDU] Loading", false},
      {"quit during the welcome screen", "[CDU] ready", false},
      {"new settings during the font upload", "[CDU] Loading", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogRecorder logs;
    BridgeRig rig("", FakeClock::Sleep::Waits);
    rig.serve = c.new_settings;
    rig.start();
    ASSERT_TRUE(eventually([&] { return position_of(logs.messages(), c.during) < logs.messages().size(); }, 5.0));
    const auto stopped = std::chrono::steady_clock::now();
    if (c.new_settings) {
      BridgeSettingsEditor editor(rig.bridge, rig.backend);
      const EditableSettings shown = editor.current();
      EditableSettings settings = shown;
      settings.link_state = false;
      editor.apply(shown, settings);
      // The new run starts at once, and its link is the first to connect.
      ASSERT_TRUE(eventually([&] { return logs.contains("[CONFIG] Starting again with the new settings"); }, 1.0));
      ASSERT_TRUE(rig.psx.wait_for_line("clientName=Larkspan - PFP7 CPT", 10.0));
      const auto messages = logs.messages();
      EXPECT_LT(position_of(messages, "[CONFIG] Starting again"), position_of(messages, "[PSX] connecting"));
      EXPECT_EQ(rig.psx.connection_count(), 1);
      rig.stop();
      continue;
    }
    rig.bridge.shutdown_request().set();
    rig.thread.join();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count(), 0.5);
    EXPECT_FALSE(rig.psx.wait_for_connections(1, 0.3));
    EXPECT_EQ(rig.link(), nullptr);
    EXPECT_TRUE(rig.backend.unit->closed());
    EXPECT_EQ(logs.messages().back(), "[END]");
  }
}

}  // namespace
}  // namespace larkspan::testing
