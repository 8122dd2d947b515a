// The bridge routine with the system's hidapi: the only suite that links it.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "bridge/bridge.h"
#include "core/status_log.h"
#include "hid/hidapi_backend.h"
#include "os/file_locations.h"
#include "os/unit_access.h"
#include "support/recording_parts.h"
#include "support/temp_dir.h"

namespace larkspan::testing {
namespace {

// With the system's hidapi and no unit attached (as on a build machine), the routine prints the
// header and the seven "not found" lines to standard output and writes nothing.
TEST(BridgeSystemHidTest, NoUnitAttachedPrintsNotFoundOnTheConsole) {
  struct Case {
    std::string ini;
    std::string expected;
  };
  for (const Case& c : {Case{"", "[ERROR] Expected VID=4098 PID=BB37"},
                        Case{"[FMC]\nPID = 12345\n", "[ERROR] Expected VID=4098 PID=12345"}}) {
    TempDir dir;
    const auto ini = dir / "larkspan.ini";
    if (!c.ini.empty()) write_file(ini, c.ini);
    RecordingComponents components;
    Event shutdown;
    RuntimeConfig runtime;
    std::ostringstream errors;
    BridgeEnvironment env{system_hid_backend(), components, steady_clock(), shutdown, runtime, ini, errors, false};
    GuiApp* previous = GUI_APP.exchange(nullptr);
    ::testing::internal::CaptureStdout();
    run_bridge(env);
    const std::string out = ::testing::internal::GetCapturedStdout();
    GUI_APP.store(previous);

    EXPECT_EQ(out, header_text() + "\nStarting...\n\n[ERROR] WINCTRL CDU not found.\n" + c.expected +
                       "\n\n[ERROR] Check the [FMC] pid setting in larkspan.ini.\n" + unit_connection_check() +
                       "\n\n[HID] No WINCTRL unit is present: " + unit_listing_hint() +
                       ".\n[HID] Then choose it under Unit in Menu > Settings\u2026 and press OK: Larkspan takes it up "
                       "at once.\n" +
                       (c.ini.empty() ? "[HID] The ids will be set in " + path_utf8(std::filesystem::absolute(ini)) +
                                            ", which does not exist yet: Larkspan writes it at the first save.\n"
                                      : "[HID] The ids (PID, SERIAL under [FMC]) are set in " +
                                            path_utf8(std::filesystem::absolute(ini)) + ".\n"));
    EXPECT_TRUE(errors.str().empty());
    EXPECT_EQ(std::filesystem::exists(ini), !c.ini.empty());
    EXPECT_TRUE(components.journal.entries().empty());
  }
}

}  // namespace
}  // namespace larkspan::testing
