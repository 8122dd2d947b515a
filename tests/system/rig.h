#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "program_run.h"
#include "support/psx_standin.h"
#include "unit_emulator.h"
#include "usb_gadget.h"

namespace larkspan::system {

inline constexpr unsigned VENDOR_ID = 0x4098;
inline constexpr unsigned PRODUCT_ID = 0xBB37;
// Input report 01 as the gadget's report descriptor declares it: the id and 16 bytes of keys.
inline constexpr std::size_t KEY_REPORT_SIZE = 17;

// Where the rig's parts are, from the environment that tests/system/guest-run sets.
struct RigPaths {
  std::string hidg;               // LK_HIDG: the gadget's node, /dev/hidg0
  std::filesystem::path gadget;   // LK_GADGET: the gadget's configfs folder
  std::string controller;         // LK_UDC: the controller it binds to
  std::filesystem::path program;  // LK_PROGRAM: the built larkspan
  std::filesystem::path work;     // LK_WORK: a writable folder for the program's runs
  // The second unit (LK_HIDG2, LK_GADGET2, LK_UDC2): /dev/hidg1, product id BB38.
  std::string hidg2;
  std::filesystem::path gadget2;
  std::string controller2;

  static RigPaths from_environment();
  // The same paths with the second unit in place of the first.
  RigPaths second_unit() const;
};

// What a session's run is set up for: the unit's product id, the label its client name carries,
// and more [FMC] lines.
struct UnitSetup {
  std::string pid = "BB37";
  std::string label = "PFP7 CPT";
  std::string more_fmc;
};

// An input report with the given keys down, as (byte, bit) positions.
std::vector<std::uint8_t> key_report(std::initializer_list<std::pair<int, int>> keys);

// One run of the program against the emulated unit and a PSX stand-in: the emulator is open
// before the program starts, so it records the whole start-up stream.
class Session {
 public:
  Session(const RigPaths& paths, const std::string& name, UnitSetup setup = {});
  ~Session();

  // Starts the program and waits until its PSX link has connected and sent its client name;
  // `fmc_settings` are more lines for its [FMC] section. Throws with the program's output when
  // it does not get there.
  void start(double timeout_seconds, const std::string& fmc_settings = "");
  // Starts the program without waiting for the unit or the link.
  void launch(const std::string& fmc_settings = "");
  // Waits until the program's PSX link has sent its client name; throws as start() does.
  void wait_for_client_name(double timeout_seconds);
  // A key press as the unit reports it: a line-select key counts from its first report, any
  // other key from its second, so those get two. Returns the time of the first write.
  SteadyTime press(std::pair<int, int> key, bool line_select = false);
  // Sends the 14 screen lines of CDU L and, when given, its 14 color lines, as one burst.
  SteadyTime send_screen(const std::vector<std::string>& lines, const std::vector<std::string>& colors = {});

  UsbGadget gadget;
  UnitEmulator unit;
  larkspan::testing::PsxStandIn psx;
  ProgramRun program;

 private:
  UnitSetup setup_;
};

}  // namespace larkspan::system
