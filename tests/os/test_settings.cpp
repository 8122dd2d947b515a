/*
 * Checks the settings file through real files in a temporary folder: loading into a ConfigValues
 * and a RuntimeConfig, saving one key at a time, and what a save does to the file itself. A load
 * takes defaults for what is missing, and a bad value either falls back with a log message or
 * throws an Error of kind Config. A save edits the text line by line, starts from the commented
 * template when there is no file, and throws an Error of kind Io when it cannot finish. Most save
 * tests load the file again afterwards, because the reader rejects repeated sections and keys that
 * a wrong edit would leave. The later tests cover links, owners, permissions and two threads
 * saving at once.
 */
#include "core/settings.h"
#include "os/ini_file.h"
#include "os/settings_edit.h"
#include "os/settings_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/device_identity.h"
#include "core/error.h"
#include "os/file_owner.h"
#include "support/log_recorder.h"
#include "support/other_user.h"
#include "support/settings_text.h"
#include "support/temp_dir.h"

namespace larkspan {
namespace {

namespace fs = std::filesystem;
using testing::LogRecorder;
using testing::native_line_ends;
using testing::read_file;
using testing::ScopedDebug;
using testing::TempDir;
using testing::template_with;
using testing::write_file;

class SettingsTest : public ::testing::Test {
 protected:
  // A runtime state that differs from the defaults everywhere, so that defaults show.
  static void scramble(RuntimeConfig& runtime) {
    // These three values must stay different from the loader's defaults, which are L, 16 and 1. If
    // a default were changed to equal one of them, a load that skipped that field would go
    // unnoticed.
    runtime.set_active_cdu("R");
    runtime.set_brightness_step(3);
    runtime.set_cdu_atc_altn(0);
  }

  // Must be declared before `ini`, whose initialiser uses it: members are initialised in the order
  // of their declaration.
  TempDir dir;
  // Just a path. No file is there until a test writes or saves one, and several tests depend on
  // starting without it.
  fs::path ini = dir / "larkspan.ini";
};

// ---------------------------------------------------------------------------------------------
// Reading

TEST_F(SettingsTest, MissingFileGivesDefaultsWithoutMessages) {
  LogRecorder recorder;
  RuntimeConfig runtime;
  scramble(runtime);

  // The results land in two places: connection and unit values are returned, while the active CDU,
  // brightness step and ATC/ALTN choice are set on `runtime`. Both have to be checked.
  const ConfigValues values = load_config(ini, runtime);

  EXPECT_EQ(values.host, "127.0.0.1");
  EXPECT_EQ(values.port, 10747);
  EXPECT_EQ(values.vendor_id, 0x4098);
  EXPECT_EQ(values.product_id, 0xBB37);
  EXPECT_EQ(runtime.get_active_cdu(), "L");
  EXPECT_EQ(runtime.get_brightness_step(), 16);
  EXPECT_EQ(runtime.get_cdu_atc_altn_user(), 1);
  EXPECT_EQ(values.unit, (UnitIdentity{DestId{0x33, 0xBB}, "PFP7 CPT"}));
  EXPECT_TRUE(recorder.messages().empty());
  EXPECT_FALSE(fs::exists(ini)) << "reading never creates the file";
}

TEST_F(SettingsTest, UnopenableFileCountsAsEmpty) {
  fs::create_directory(ini);  // a folder where the file should be
  RuntimeConfig runtime;
  scramble(runtime);
  // Reading treats a path it cannot open as a file like a missing one and gives the defaults.
  // Saving to such a path is an error instead, as UpdateFailuresAreErrorsAndLeaveTheFileAlone
  // shows.
  const ConfigValues values = load_config(ini, runtime);
  EXPECT_EQ(values.port, 10747);
  EXPECT_EQ(runtime.get_active_cdu(), "L");
}

// One file text and what a load of it must give. The field values here are the loader's defaults,
// so a case names just what its text changes. Designated initialisers must follow the order of
// declaration, so a field that is moved can break the cases below.
struct ReadCase {
  const char* name;
  std::string content;
  std::string host = "127.0.0.1";
  long long port = 10747;
  // Read as hexadecimal with or without a 0x prefix, so PID = 47927 gives 0x47927 and not 0xBB37,
  // although 47927 is 0xBB37 in decimal.
  long long pid = 0xBB37;
  // The two bytes of the DID's four hexadecimal digits: 12AB gives 0x12 and 0xAB.
  DestId dest{0x33, 0xBB};
  // Follows from the PID: BB3F gives "PFP7 FO", and an unknown one is shown in at least four
  // digits, so abc gives "PID 0ABC".
  std::string label = "PFP7 CPT";
  std::string cdu = "L";
  // Limited to 0-23 without a message: 40 gives 23, -3 gives 0, and a number too long for an
  // integer type gives 23 as well.
  int step = 16;
  // 1 stands for ALTN and 0 for ATC.
  int atc_altn = 1;
  bool link_state = true;
  bool reconnect = false;
  // In seconds, while the file holds milliseconds: 20 gives 0.02. Values outside 10-50 are moved
  // to the nearer limit with a message, so 2 gives 0.01 and 500 gives 0.05.
  double frame_delay = 0.05;
  // In the order in which the loader checks the keys, not the order in the file: a file with bad
  // ACTIVE_CDU, ATC_KEY and DID lines reports DID first, then ATC_KEY, then ACTIVE_CDU. An empty
  // list means that nothing may be logged.
  std::vector<std::string> messages = {};
  bool no_unit = false;
};

TEST_F(SettingsTest, ReadsValuesAndFallsBackWithTheInvalidMessages) {
  // A DID falls back when its length is wrong. Every 0x is removed first, so 0x0XaB0x01 becomes
  // AB01 and is good, while 0x12345 leaves five digits and is reported without its prefix. The
  // length counts characters, not bytes: an accented letter followed by 3B is four bytes but three
  // characters, so it falls back here, whereas with 3BB it has four characters and throws in the
  // next test. Key names ignore case and section names do not, which is why the bad port under
  // [psx] does no harm.
  const std::vector<ReadCase> cases = {
      {.name = "every key",
       .content = "[PSX]\nhost =  10.0.0.5 \nport = 10748\n[FMC]\nPID = BB3F\nDID = 12AB\nATC_KEY = atc\n"
                  "ACTIVE_CDU = c\nBRIGHTNESS = 5\nLINK_STATE = no\n",
       .host = "10.0.0.5",
       .port = 10748,
       .pid = 0xBB3F,
       .dest = {0x12, 0xAB},
       .label = "PFP7 FO",
       .cdu = "C",
       .step = 5,
       .atc_altn = 0,
       .link_state = false},
      {.name = "colon form", .content = "[PSX]\nhost: sim.local\nport:+1234\n", .host = "sim.local", .port = 1234},
      {.name = "key names ignore case",
       .content = "[FMC]\nactive_cdu = r\nBrightness = 7\natc_key = ALTN\n",
       .cdu = "R",
       .step = 7},
      {.name = "section names do not", .content = "[fmc]\nACTIVE_CDU = R\n[psx]\nport = nonsense\n"},
      {.name = "unknown sections and keys", .content = "[EXTRA]\nfoo = bar\n[FMC]\nCOLOUR = green\n"},
      {.name = "same key in two sections", .content = "[FMC]\nhost = b\n[PSX]\nhost = a\n", .host = "a"},
      {.name = "comments and blanks",
       .content = "# settings\n; more\n\n   \n[FMC]\n  # ACTIVE_CDU = R\n\t; ACTIVE_CDU = C\nBRIGHTNESS = 2\n",
       .step = 2},
      {.name = "CR line ends", .content = "[FMC]\rACTIVE_CDU = R\rBRIGHTNESS = 3", .cdu = "R", .step = 3},
      {.name = "CR LF line ends", .content = "[FMC]\r\nACTIVE_CDU = C\r\nBRIGHTNESS = 4\r\n", .cdu = "C", .step = 4},
      {.name = "mixed line ends", .content = "[FMC]\r\nACTIVE_CDU = C\rBRIGHTNESS = 4\n\r\n", .cdu = "C", .step = 4},
      {.name = "PID BB37", .content = "[FMC]\nPID = BB37\n"},
      {.name = "PID 0xBB37", .content = "[FMC]\nPID = 0xBB37\n"},
      {.name = "PID bb37", .content = "[FMC]\nPID = bb37\n"},
      {.name = "PID 0Xbb3a", .content = "[FMC]\nPID = 0Xbb3a\n", .pid = 0xBB3A, .label = "MCDU OBS"},
      {.name = "decimal-looking PID is hexadecimal",
       .content = "[FMC]\nPID = 47927\n",
       .pid = 0x47927,
       .label = "PID 47927"},
      {.name = "short unknown PID", .content = "[FMC]\nPID = abc\n", .pid = 0xABC, .label = "PID 0ABC"},
      {.name = "DID 0x33bb", .content = "[FMC]\nDID = 0x33bb\n"},
      {.name = "DID 0x12cd", .content = "[FMC]\nDID = 0x12cd\n", .dest = {0x12, 0xCD}},
      {.name = "DID with every 0X removed", .content = "[FMC]\nDID = 0x0XaB0x01\n", .dest = {0xAB, 0x01}},
      {.name = "DID too short",
       .content = "[FMC]\nDID = 33B\n",
       .messages = {"[CONFIG] invalid FMC DID='33B'; using 33BB"}},
      {.name = "DID too long",
       .content = "[FMC]\nDID = 0x12345\n",
       .messages = {"[CONFIG] invalid FMC DID='12345'; using 33BB"}},
      {.name = "DID empty", .content = "[FMC]\nDID =\n", .messages = {"[CONFIG] invalid FMC DID=''; using 33BB"}},
      {.name = "DID of four bytes but three characters",
       .content = "[FMC]\nDID = \xC3\xA9"
                  "3B\n",
       .messages = {"[CONFIG] invalid FMC DID='\xC3\xA9"
                    "3B'; using 33BB"}},
      {.name = "ATC_KEY invalid",
       .content = "[FMC]\nATC_KEY = altn2\n",
       .messages = {"[CONFIG] invalid FMC ATC_KEY='ALTN2'; using ALTN"}},
      {.name = "ATC_KEY atc", .content = "[FMC]\nATC_KEY =  Atc \n", .atc_altn = 0},
      {.name = "ACTIVE_CDU r", .content = "[FMC]\nACTIVE_CDU = r\n", .cdu = "R"},
      {.name = "ACTIVE_CDU X",
       .content = "[FMC]\nACTIVE_CDU = X\n",
       .messages = {"[CONFIG] invalid FMC ACTIVE_CDU='X'; using L"}},
      {.name = "a comment after a value belongs to the value",
       .content = "[FMC]\nACTIVE_CDU = C ; right seat\n",
       .messages = {"[CONFIG] invalid FMC ACTIVE_CDU='C ; RIGHT SEAT'; using L"}},
      {.name = "ACTIVE_CDU empty",
       .content = "[FMC]\nACTIVE_CDU =\n",
       .messages = {"[CONFIG] invalid FMC ACTIVE_CDU=''; using L"}},
      {.name = "three invalid values in order",
       .content = "[FMC]\nACTIVE_CDU = Q\nATC_KEY = none\nDID = 1\n",
       .messages = {"[CONFIG] invalid FMC DID='1'; using 33BB", "[CONFIG] invalid FMC ATC_KEY='NONE'; using ALTN",
                    "[CONFIG] invalid FMC ACTIVE_CDU='Q'; using L"}},
      {.name = "LINK_STATE No", .content = "[FMC]\nLINK_STATE =  No \n", .link_state = false},
      {.name = "LINK_STATE YES", .content = "[FMC]\nlink_state = YES\n"},
      {.name = "LINK_STATE invalid",
       .content = "[FMC]\nLINK_STATE = off\n",
       .messages = {"[CONFIG] invalid FMC LINK_STATE='off'; using yes"}},
      {.name = "LINK_STATE empty",
       .content = "[FMC]\nLINK_STATE =\n",
       .messages = {"[CONFIG] invalid FMC LINK_STATE=''; using yes"}},
      {.name = "RECONNECT yes", .content = "[FMC]\nRECONNECT = yes\n", .reconnect = true},
      {.name = "RECONNECT in any case", .content = "[FMC]\nreconnect =  YES \n", .reconnect = true},
      {.name = "RECONNECT no", .content = "[FMC]\nRECONNECT = no\n"},
      {.name = "NO_UNIT yes", .content = "[FMC]\nno_unit =  YES \n", .no_unit = true},
      {.name = "NO_UNIT no", .content = "[FMC]\nNO_UNIT = no\n"},
      {.name = "NO_UNIT invalid",
       .content = "[FMC]\nNO_UNIT = 1\n",
       .messages = {"[CONFIG] invalid FMC NO_UNIT='1'; using no"}},
      {.name = "RECONNECT invalid",
       .content = "[FMC]\nRECONNECT = true\n",
       .messages = {"[CONFIG] invalid FMC RECONNECT='true'; using no"}},
      {.name = "FRAME_DELAY 20", .content = "[FMC]\nFRAME_DELAY = 20\n", .frame_delay = 0.02},
      {.name = "FRAME_DELAY 10", .content = "[FMC]\nframe_delay =  10 \n", .frame_delay = 0.01},
      {.name = "FRAME_DELAY below 10",
       .content = "[FMC]\nFRAME_DELAY = 2\n",
       .frame_delay = 0.01,
       .messages = {"[CONFIG] FMC FRAME_DELAY=2 is outside 10-50 ms; using 10"}},
      {.name = "FRAME_DELAY above 50",
       .content = "[FMC]\nFRAME_DELAY = 500\n",
       .messages = {"[CONFIG] FMC FRAME_DELAY=500 is outside 10-50 ms; using 50"}},
      {.name = "FRAME_DELAY not a number",
       .content = "[FMC]\nFRAME_DELAY = 20ms\n",
       .messages = {"[CONFIG] invalid FMC FRAME_DELAY='20ms'; using 50"}},
      {.name = "BRIGHTNESS 40", .content = "[FMC]\nBRIGHTNESS = 40\n", .step = 23},
      {.name = "BRIGHTNESS -3", .content = "[FMC]\nBRIGHTNESS = -3\n", .step = 0},
      {.name = "BRIGHTNESS beyond any integer",
       .content = "[FMC]\nBRIGHTNESS = 999999999999999999999999\n",
       .step = 23},
      {.name = "BRIGHTNESS 0", .content = "[FMC]\nBRIGHTNESS = 0\n", .step = 0},
      {.name = "a DEFAULT section is an ordinary section", .content = "[DEFAULT]\nACTIVE_CDU = R\n[FMC]\n"},
      {.name = "indented lines are lines of their own",
       .content = "[FMC]\nATC_KEY = ALTN\n    BRIGHTNESS = 9\n",
       .step = 9},
      {.name = "no % substitution", .content = "[PSX]\nhost = %(name)s\n", .host = "%(name)s"},
      {.name = "byte-order mark at the start", .content = "\xEF\xBB\xBF[FMC]\nACTIVE_CDU = R\n", .cdu = "R"},
      {.name = "byte-order mark before a comment",
       .content = "\xEF\xBB\xBF# settings\n[FMC]\nBRIGHTNESS = 1\n",
       .step = 1},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(ini, c.content);
    LogRecorder recorder;
    RuntimeConfig runtime;
    // Done again for each case with a new RuntimeConfig, so that no case can pass on values left
    // by the one before.
    scramble(runtime);

    // Declared outside the macro because ASSERT_NO_THROW runs its statement in a block of its own;
    // a variable declared there would be gone before the checks.
    ConfigValues values;
    ASSERT_NO_THROW(values = load_config(ini, runtime));

    EXPECT_EQ(values.host, c.host);
    EXPECT_EQ(values.port, c.port);
    EXPECT_EQ(values.vendor_id, 0x4098);
    EXPECT_EQ(values.product_id, c.pid);
    EXPECT_EQ(values.unit.dest, c.dest);
    EXPECT_EQ(values.unit.label, c.label);
    EXPECT_EQ(runtime.get_active_cdu(), c.cdu);
    EXPECT_EQ(runtime.get_brightness_step(), c.step);
    EXPECT_EQ(runtime.get_cdu_atc_altn_user(), c.atc_altn);
    EXPECT_EQ(values.link_state, c.link_state);
    EXPECT_EQ(values.reconnect, c.reconnect);
    // The delay comes from a number of milliseconds, and values such as 0.02 have no exact binary
    // form, so the comparison allows for rounding.
    EXPECT_DOUBLE_EQ(values.frame_delay_seconds, c.frame_delay);
    EXPECT_EQ(values.no_unit, c.no_unit);
    EXPECT_EQ(recorder.messages(), c.messages);
  }
}

TEST_F(SettingsTest, MalformedFilesAndValuesFailNamingTheCulprit) {
  struct Case {
    const char* name;
    std::string content;
    std::string named;  // part of the error message
  };
  // The error must quote the user's own spelling, so a second `pid` after PID is named as `pid`.
  // Section names differ by case, but [FMC] twice is a duplicate. A byte-order mark is accepted at
  // the very start of the file alone; on the second line it makes the header unreadable.
  const std::vector<Case> cases = {
      {"duplicate section", "[FMC]\nPID = BB37\n[PSX]\n[FMC]\n", "[FMC]"},
      {"duplicate key in another case", "[FMC]\nPID = BB37\nDID = 33BB\npid = BB38\n", "pid"},
      {"duplicate key, colon form", "[PSX]\nport = 1\nPort: 2\n", "Port"},
      {"key line before the first section", "PID = BB37\n[FMC]\n", "PID = BB37"},
      {"line of no known form", "[FMC]\nPID = BB37\njust some words\n", "just some words"},
      {"empty key", "[FMC]\n = BB37\n", "= BB37"},
      {"empty section name", "[]\n", "[]"},
      {"byte-order mark after the start", "# settings\n\xEF\xBB\xBF[FMC]\n", "[FMC]"},
      {"invalid UTF-8", "[FMC]\nACTIVE_CDU = \xFF\n", "UTF-8"},
      {"overlong UTF-8", "[FMC]\nACTIVE_CDU = \xC0\xAF\n", "UTF-8"},
      {"port not a number", "[PSX]\nport = 10747x\n", "'10747x'"},
      {"port empty", "[PSX]\nport =\n", "''"},
      {"port a fraction", "[PSX]\nport = 107.47\n", "'107.47'"},
      {"port above 65535", "[PSX]\nport = 70000\n", "port is outside 0-65535: '70000'"},
      {"port below 0", "[PSX]\nport = -1\n", "port is outside 0-65535: '-1'"},
      {"PID not hexadecimal", "[FMC]\nPID = BB3G\n", "'BB3G'"},
      {"PID prefix only", "[FMC]\nPID = 0x\n", "'0x'"},
      {"PID signed", "[FMC]\nPID = -BB37\n", "'-BB37'"},
      {"DID not hexadecimal", "[FMC]\nDID = ZZZZ\n", "'ZZZZ'"},
      {"DID with a sign", "[FMC]\nDID = +1+2\n", "'+1+2'"},
      {"DID of four characters, not all hexadecimal",
       "[FMC]\nDID = \xC3\xA9"
       "3BB\n",
       "'\xC3\xA9"
       "3BB'"},
      {"BRIGHTNESS not a number", "[FMC]\nBRIGHTNESS = bright\n", "'bright'"},
      {"BRIGHTNESS a fraction", "[FMC]\nBRIGHTNESS = 1.5\n", "'1.5'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(ini, c.content);
    LogRecorder recorder;
    RuntimeConfig runtime;
    // Caught by hand instead of with EXPECT_THROW, because both the kind and the message of the
    // error are checked. An exception of another type is not caught here and fails the test.
    try {
      load_config(ini, runtime);
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      EXPECT_EQ(error.kind(), ErrorKind::Config);
      EXPECT_NE(error.message().find(c.named), std::string::npos) << error.message();
    }
  }
}

TEST_F(SettingsTest, AFailureStopsBeforeLaterMessages) {
  LogRecorder recorder;
  RuntimeConfig runtime;
  // With debug on, a debug line logged before the failure would show up in the recorder and break
  // the comparisons below.
  ScopedDebug debug(true);

  // The PID is read first and throws, so the equally bad DID and ATC_KEY are not reported. The
  // user gets one error and no messages about values that were not going to be used.
  write_file(ini, "[FMC]\nPID = nope\nDID = 1\nATC_KEY = x\n");
  EXPECT_THROW(load_config(ini, runtime), Error);
  EXPECT_TRUE(recorder.messages().empty());

  // The DID and ATC_KEY messages come before the brightness is read; no debug lines follow.
  write_file(ini, "[FMC]\nDID = 1\nATC_KEY = x\nBRIGHTNESS = lots\n");
  EXPECT_THROW(load_config(ini, runtime), Error);
  EXPECT_EQ(recorder.messages(), (std::vector<std::string>{"[CONFIG] invalid FMC DID='1'; using 33BB",
                                                           "[CONFIG] invalid FMC ATC_KEY='X'; using ALTN"}));
}

TEST_F(SettingsTest, DebugLinesShowTheValuesInForce) {
  LogRecorder recorder;
  RuntimeConfig runtime;
  {
    // Limited to the block, so that debug output covers this load and nothing after it.
    ScopedDebug debug(true);
    load_config(ini, runtime);
  }
  // No settings file exists here, so these are the defaults. The lines are written from the values
  // in use, not from the text of the file, and the frame delay is turned back from 0.05 seconds
  // into 50 ms.
  EXPECT_EQ(recorder.messages(), (std::vector<std::string>{
                                     "[CONFIG] PSX 127.0.0.1:10747",
                                     "[CONFIG] FMC VID=0x4098 PID=0xbb37 DID=33BB",
                                     "[CONFIG] FMC ATC_KEY=ALTN",
                                     "[CONFIG] FMC ACTIVE_CDU=L",
                                     "[CONFIG] FMC BRIGHTNESS=16",
                                     "[CONFIG] FMC LINK_STATE=yes",
                                     "[CONFIG] FMC FRAME_DELAY=50 ms",
                                     "[CONFIG] Display control: direct HID",
                                     "[CONFIG] LED/backlight control: direct HID",
                                 }));

  // The recorder lives for the whole test. Without this the nine lines of the first load would
  // still stand in front of the next ones.
  recorder.clear();
  write_file(ini,
             "[PSX]\nhost = sim\nport = 7\n[FMC]\nPID = 47927\nDID = 0x12cd\nATC_KEY = ATC\nACTIVE_CDU = r\n"
             "BRIGHTNESS = 40\nLINK_STATE = NO\n");
  {
    ScopedDebug debug(true);
    load_config(ini, runtime);
  }
  // Shows the values after conversion: PID 47927 appears as 0x47927, DID 0x12cd as 12CD, and
  // BRIGHTNESS 40 as its limit 23.
  EXPECT_EQ(recorder.messages(), (std::vector<std::string>{
                                     "[CONFIG] PSX sim:7",
                                     "[CONFIG] FMC VID=0x4098 PID=0x47927 DID=12CD",
                                     "[CONFIG] FMC ATC_KEY=ATC",
                                     "[CONFIG] FMC ACTIVE_CDU=R",
                                     "[CONFIG] FMC BRIGHTNESS=23",
                                     "[CONFIG] FMC LINK_STATE=no",
                                     "[CONFIG] FMC FRAME_DELAY=50 ms",
                                     "[CONFIG] Display control: direct HID",
                                     "[CONFIG] LED/backlight control: direct HID",
                                 }));

  // An unusable DID shows as the one in use; without debug only the message remains.
  recorder.clear();
  write_file(ini, "[FMC]\nDID = 0x1\n");
  {
    ScopedDebug debug(true);
    load_config(ini, runtime);
  }
  const auto messages = recorder.messages();
  // Stops the test here if there are too few messages, since the indexes below would otherwise
  // read past the end of the vector.
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages[0], "[CONFIG] invalid FMC DID='1'; using 33BB");
  // Index 2, because the message about the DID comes first and the PSX line second.
  EXPECT_EQ(messages[2], "[CONFIG] FMC VID=0x4098 PID=0xbb37 DID=33BB");

  recorder.clear();
  {
    ScopedDebug debug(false);
    load_config(ini, runtime);
  }
  EXPECT_EQ(recorder.messages(), (std::vector<std::string>{"[CONFIG] invalid FMC DID='1'; using 33BB"}));
}

TEST_F(SettingsTest, EachSaverWritesOnlyItsOwnFile) {
  const fs::path other = dir / "other.ini";
  // Each saver is tied to the path it was made with; the calls below pass just section, key and
  // value. Nothing is written until a saver is called.
  const SaveSetting save = setting_saver(ini);
  const SaveSetting save_other = setting_saver(other);

  save("FMC", "ACTIVE_CDU", "C");
  save("FMC", "BRIGHTNESS", "4");
  save_other("FMC", "ATC_KEY", "ATC");
  // Neither file existed, so the first save into each one started it from the template. The second
  // save into `ini` then changes another line of that text.
  EXPECT_EQ(read_file(ini), native_line_ends(template_with({{"ACTIVE_CDU", "C"}, {"BRIGHTNESS", "4"}})));
  EXPECT_EQ(read_file(other), native_line_ends(template_with({{"ATC_KEY", "ATC"}})));

  RuntimeConfig runtime;
  load_config(ini, runtime);
  EXPECT_EQ(runtime.get_active_cdu(), "C");
  EXPECT_EQ(runtime.get_brightness_step(), 4);
  EXPECT_EQ(runtime.get_cdu_atc_altn_user(), 1) << "the other file's ATC_KEY stays there";
}

TEST(AtcKeyValues, ConvertBothWays) {
  // An absent value gives 0 (ATC) here, although a load of a file without ATC_KEY ends with 1
  // (ALTN). The same goes for ALTN2, which the loader replaces with ALTN. The default belongs to
  // the loader, so a caller that needs it must apply it before converting.
  EXPECT_EQ(atc_key_value_to_altn(std::nullopt), 0);
  EXPECT_EQ(atc_key_value_to_altn("ALTN"), 1);
  EXPECT_EQ(atc_key_value_to_altn("  altn\t"), 1);
  EXPECT_EQ(atc_key_value_to_altn("ATC"), 0);
  EXPECT_EQ(atc_key_value_to_altn(""), 0);
  EXPECT_EQ(atc_key_value_to_altn("ALTN2"), 0);
  EXPECT_EQ(atc_altn_to_ini_value(1), "ALTN");
  EXPECT_EQ(atc_altn_to_ini_value(0), "ATC");
  // Only exactly 1 is written as ALTN. Other numbers, such as 2 or -1, become ATC, so the file
  // gets a word that the reader accepts.
  EXPECT_EQ(atc_altn_to_ini_value(2), "ATC");
  EXPECT_EQ(atc_altn_to_ini_value(-1), "ATC");
}

// ---------------------------------------------------------------------------------------------
// Updating

struct UpdateCase {
  const char* name;
  std::optional<std::string> before;  // absent: no file
  // Matched with its case: a save to FMC does not touch [fmc] but adds a separate [FMC] section,
  // in line with the reader, which treats them as two sections.
  const char* section;
  // Found in any case, but written in the spelling given here. Saving `active_cdu` puts lower case
  // in the file, and the next save of ACTIVE_CDU puts upper case back on the same line.
  const char* key;
  const char* value;
  std::string after;  // with "\n" standing for the platform's line end
};

TEST_F(SettingsTest, UpdateChangesOneLineAndLeavesTheRest) {
  // A key that is found has its whole line rewritten as "KEY = value", so a trailing remark goes
  // with the old value. A key that is missing goes directly before the next header, after any
  // blank lines and comments, or at the end of the file. A missing section is added after an empty
  // line, which is why an empty file ends up beginning with one. Commented-out keys and the same
  // key in another section do not count as found.
  const std::vector<UpdateCase> cases = {
      {"first save creates the template", std::nullopt, "FMC", "ACTIVE_CDU", "L", settings_template()},
      {"first save sets its key in the template", std::nullopt, "FMC", "active_cdu", "R",
       [] {
         std::string text = settings_template();
         // The 14 is the length of "ACTIVE_CDU = L": ten letters and signs of the key, three for "
         // = " and one for the value. The lambda returns a std::string by value, so the reference
         // that replace() gives to the local `text` is copied before `text` goes away.
         return text.replace(text.find("ACTIVE_CDU = L"), 14, "active_cdu = R");
       }()},
      {"a key the template lacks goes at the end of its section", std::nullopt, "PSX", "TIMEOUT", "3",
       template_with({}).insert(settings_template().find("\n[FMC]") + 1, "TIMEOUT = 3\n")},
      {"earlier files: the second save goes after the empty line", "[FMC]\nactive_cdu = L\n\n", "FMC", "BRIGHTNESS",
       "16", "[FMC]\nactive_cdu = L\n\nBRIGHTNESS = 16\n"},
      {"next exit rewrites the lower-case key", "[FMC]\nactive_cdu = L\n\nBRIGHTNESS = 16\n", "FMC", "ACTIVE_CDU", "L",
       "[FMC]\nACTIVE_CDU = L\n\nBRIGHTNESS = 16\n"},
      {"any case and blanks; trailing text goes with the value", "[FMC]\n  active_CDU=R   # right\nPID = BB37\n", "FMC",
       "ACTIVE_CDU", "C", "[FMC]\nACTIVE_CDU = C\nPID = BB37\n"},
      {"comments, commented-out keys and other lines untouched",
       "# my CDU\n[PSX]\nhost =\t10.0.0.1  \nACTIVE_CDU = X\n\n[FMC]\n# ACTIVE_CDU = R\n  ;ACTIVE_CDU = C\n"
       "PID=bb37\nACTIVE_CDU = R\nDID = 33BB ; keep\n",
       "FMC", "ACTIVE_CDU", "L",
       "# my CDU\n[PSX]\nhost =\t10.0.0.1  \nACTIVE_CDU = X\n\n[FMC]\n# ACTIVE_CDU = R\n  ;ACTIVE_CDU = C\n"
       "PID=bb37\nACTIVE_CDU = L\nDID = 33BB ; keep\n"},
      {"missing key goes before the next header, after a blank line", "[FMC]\nPID = BB37\n\n[PSX]\nhost = x\n", "FMC",
       "BRIGHTNESS", "16", "[FMC]\nPID = BB37\n\nBRIGHTNESS = 16\n[PSX]\nhost = x\n"},
      {"and after trailing comments", "[FMC]\nPID = BB37\n# end of unit\n\n[PSX]\n", "FMC", "BRIGHTNESS", "3",
       "[FMC]\nPID = BB37\n# end of unit\n\nBRIGHTNESS = 3\n[PSX]\n"},
      {"a key of another section is not the key", "[PSX]\nACTIVE_CDU = R\n[FMC]\nPID = 1\n", "FMC", "ACTIVE_CDU", "L",
       "[PSX]\nACTIVE_CDU = R\n[FMC]\nPID = 1\nACTIVE_CDU = L\n"},
      {"last line without a line end", "[FMC]\nPID = BB37", "FMC", "ACTIVE_CDU", "R",
       "[FMC]\nPID = BB37\nACTIVE_CDU = R\n"},
      {"replaced last line keeps having no line end", "[FMC]\nACTIVE_CDU = R", "FMC", "ACTIVE_CDU", "L",
       "[FMC]\nACTIVE_CDU = L"},
      {"section header is the last line", "[PSX]\nhost = x\n[FMC]", "FMC", "BRIGHTNESS", "16",
       "[PSX]\nhost = x\n[FMC]\nBRIGHTNESS = 16\n"},
      {"no FMC section", "[PSX]\nhost = x\n", "FMC", "ACTIVE_CDU", "L", "[PSX]\nhost = x\n\n[FMC]\nACTIVE_CDU = L\n"},
      {"no FMC section, no final line end", "[PSX]\nhost = x", "FMC", "ACTIVE_CDU", "L",
       "[PSX]\nhost = x\n\n[FMC]\nACTIVE_CDU = L\n"},
      {"empty file", "", "FMC", "ATC_KEY", "ATC", "\n[FMC]\nATC_KEY = ATC\n"},
      {"a lower-case header is another section", "[fmc]\nactive_cdu = R\n", "FMC", "ACTIVE_CDU", "C",
       "[fmc]\nactive_cdu = R\n\n[FMC]\nACTIVE_CDU = C\n"},
      {"a lower-case header does not get the new key", "[fmc]\nPID = BB37\n", "FMC", "BRIGHTNESS", "5",
       "[fmc]\nPID = BB37\n\n[FMC]\nBRIGHTNESS = 5\n"},
      {"two spellings of the section: the exact one gets the key", "[FMC]\nPID = 1\n[fmc]\nDID = 2\n\n[PSX]\n", "FMC",
       "ACTIVE_CDU", "L", "[FMC]\nPID = 1\nACTIVE_CDU = L\n[fmc]\nDID = 2\n\n[PSX]\n"},
      {"colon form is replaced, not repeated", "[FMC]\nACTIVE_CDU: R\nPID = 1\n", "FMC", "ACTIVE_CDU", "L",
       "[FMC]\nACTIVE_CDU = L\nPID = 1\n"},
      {"colon before the equals sign", "[FMC]\nATC_KEY: ALTN = yes\n", "FMC", "ATC_KEY", "ATC",
       "[FMC]\nATC_KEY = ATC\n"},
      {"header followed by other text is the section", "[FMC] # the unit\nPID = BB37\n", "FMC", "ACTIVE_CDU", "L",
       "[FMC] # the unit\nPID = BB37\nACTIVE_CDU = L\n"},
      {"CR LF lines keep their bytes", "[PSX]\r\nhost =\tx  \r\n[FMC]\r\nACTIVE_CDU = R\r\nBRIGHTNESS = 3\r\n", "FMC",
       "ACTIVE_CDU", "L", "[PSX]\nhost =\tx  \n[FMC]\nACTIVE_CDU = L\nBRIGHTNESS = 3\n"},
      {"CR lines keep their bytes", "[FMC]\r  PID = BB37 \rBRIGHTNESS = 3", "FMC", "ACTIVE_CDU", "R",
       "[FMC]\n  PID = BB37 \nBRIGHTNESS = 3\nACTIVE_CDU = R\n"},
      {"other text survives", "[FMC]\nLABEL = caf\xC3\xA9\n", "FMC", "BRIGHTNESS", "1",
       "[FMC]\nLABEL = caf\xC3\xA9\nBRIGHTNESS = 1\n"},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases without a `before` need the path to be free, or they would edit the previous case's
    // file. Removing a file that is not there is no error.
    fs::remove(ini);
    if (c.before) write_file(ini, *c.before);

    ASSERT_NO_THROW(save_ini_value(ini, c.section, c.key, c.value));
    // The whole file is expected with the platform's line ends, including lines that came with CR
    // or CR LF. What stays byte for byte is the text within the untouched lines, such as tabs and
    // trailing blanks.
    EXPECT_EQ(read_file(ini), native_line_ends(c.after));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"larkspan.ini"}) << "no temporary file left behind";

    LogRecorder recorder;
    RuntimeConfig runtime;
    // Guards against edits that look right as text but that the reader refuses, above all a key or
    // section written a second time.
    EXPECT_NO_THROW(load_config(ini, runtime)) << "the reader takes what the update wrote";
  }
}

TEST_F(SettingsTest, SavedValuesReadBack) {
  save_ini_value(ini, "FMC", "ACTIVE_CDU", "R");
  save_ini_value(ini, "FMC", "BRIGHTNESS", "23");
  save_ini_value(ini, "FMC", "ATC_KEY", atc_altn_to_ini_value(0));
  // Saved a second time with a shorter value: the line must be replaced whole, so that 23 becomes
  // 2 and no digit or second BRIGHTNESS line is left.
  save_ini_value(ini, "FMC", "BRIGHTNESS", "2");
  // The template spells this key HOST. Were the lower-case name not recognised as the same key,
  // the file would hold it twice and the load below would throw.
  save_ini_value(ini, "PSX", "host", "10.1.1.1");

  RuntimeConfig runtime;
  const ConfigValues values = load_config(ini, runtime);
  EXPECT_EQ(runtime.get_active_cdu(), "R");
  EXPECT_EQ(runtime.get_brightness_step(), 2);
  EXPECT_EQ(runtime.get_cdu_atc_altn_user(), 0);
  EXPECT_EQ(values.host, "10.1.1.1");
}

// ---------------------------------------------------------------------------------------------
// The first file: the commented template

TEST_F(SettingsTest, TemplateListsEveryKeyOnceWithAComment) {
  const std::string text = settings_template();
  ASSERT_NO_THROW(parse_ini(text, ini));
  std::vector<std::string> keys;
  std::istringstream lines(text);
  std::string previous;
  // Copying the line in the loop's increment means that it also happens after `continue`.
  // `previous` is therefore the line directly above, even when that line is a comment, a header or
  // blank.
  for (std::string line; std::getline(lines, line); previous = line) {
    // The test for an empty line must come first, since front() may not be called on an empty
    // string.
    if (line.empty() || line.front() == ';' || line.front() == '[') continue;
    const std::string key = line.substr(0, line.find(" ="));
    // Kept in file order, since the whole list is compared below. Adding, removing or moving a key
    // in the template means changing the expected list too.
    keys.push_back(key);
    // Looks at the line directly above, so two keys cannot share one comment: the second would
    // have the first key's line above it. More than ten characters means at least nine after "; ",
    // which rules out an empty comment.
    EXPECT_TRUE(previous.starts_with("; ") && previous.size() > 10) << key << " has no comment of its own";
  }
  // Every key the program reads, each once.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"HOST",          "PORT",        "PID",        "SERIAL",    "DID",
                                      "ATC_KEY",       "ACTIVE_CDU",  "BRIGHTNESS", "RECONNECT", "NO_UNIT",
                                      "LINK_STATE",    "FRAME_DELAY", "MODE",       "X",         "Y",
                                      "WIDTH",         "HEIGHT",      "MINI_X",     "MINI_Y",    "START_MINIMISED",
                                      "CLOSE_TO_TRAY", "AUTOSTART"}));
}

TEST_F(SettingsTest, TemplateReadsBackAsExactlyTheDefaults) {
  // Loads everything the file can set and returns it as one tuple, so that the run without a file
  // and the run with the template can be compared in a single step. The log messages come back
  // through the parameter.
  const auto load_everything = [&](std::vector<std::string>& messages) {
    LogRecorder recorder;
    // Makes the values in use part of the recorded messages, so that comparing the messages also
    // compares what the debug lines show.
    ScopedDebug debug(true);
    RuntimeConfig runtime;
    scramble(runtime);
    const ConfigValues values = load_config(ini, runtime);
    const auto desktop = load_desktop_settings(ini);
    // Copied now, because the recorder ends with the lambda. The messages of the desktop settings
    // are not in it; they are returned in `desktop` and checked below.
    messages = recorder.messages();
    EXPECT_TRUE(desktop.has_value());
    EXPECT_TRUE(desktop && desktop->messages.empty());
    // If the desktop settings failed to load, autostart is given as true, the opposite of its
    // default, so that the failure cannot pass for a default.
    return std::tuple(values.host, values.port, values.product_id, values.serial, values.unit, values.link_state,
                      values.reconnect, values.frame_delay_seconds, runtime.get_active_cdu(),
                      runtime.get_brightness_step(), runtime.get_cdu_atc_altn_user(),
                      desktop ? desktop->window : WindowPlacement{}, desktop ? desktop->autostart : true,
                      values.no_unit);
  };
  std::vector<std::string> default_messages;
  const auto defaults = load_everything(default_messages);  // no file: every default
  // Confirms that the first pass really ran without a file and that loading made none; otherwise
  // the template would be compared with itself.
  ASSERT_FALSE(fs::exists(ini));
  EXPECT_EQ(std::get<WindowPlacement>(defaults), WindowPlacement{});
  // Element 12 is autostart, counted from 0. It has to be taken by number because the tuple holds
  // several bools; the window placement occurs once and can be taken by type. Adding a value
  // before it in the tuple shifts this number.
  EXPECT_FALSE(std::get<12>(defaults));

  write_file(ini, settings_template());
  std::vector<std::string> template_messages;
  EXPECT_EQ(load_everything(template_messages), defaults);
  EXPECT_EQ(template_messages, default_messages) << "the same debug lines, no \"invalid\" line";
  EXPECT_TRUE(read_editable_settings(ini) == EditableSettings{}) << "the dialog's keys take their defaults too";
}

TEST_F(SettingsTest, SavingIntoTheTemplateKeepsItsCommentsAndRepeatsNothing) {
  // This save also creates the file. It has to come before save_window_placement, which writes
  // into an existing file only.
  save_ini_value(ini, "FMC", "ACTIVE_CDU", "C");
  save_ini_value(ini, "FMC", "BRIGHTNESS", "4");
  save_ini_value(ini, "FMC", "ATC_KEY", "ATC");
  ASSERT_TRUE(save_window_placement(ini, {.mini = true,
                                          .position = ScreenPoint{40, -8},
                                          .width = 600,
                                          .height = 400,
                                          .mini_position = ScreenPoint{-300, 900}}));
  // The second save of ACTIVE_CDU must change the line written by the first, not add another.
  save_ini_value(ini, "FMC", "ACTIVE_CDU", "R");
  save_ini_value(ini, "EXTRA", "NOTE", "kept");

  EXPECT_EQ(read_file(ini), native_line_ends(template_with({{"ATC_KEY", "ATC"},
                                                            {"ACTIVE_CDU", "R"},
                                                            {"BRIGHTNESS", "4"},
                                                            {"MODE", "mini"},
                                                            {"X", "40"},
                                                            {"Y", "-8"},
                                                            {"WIDTH", "600"},
                                                            {"HEIGHT", "400"},
                                                            {"MINI_X", "-300"},
                                                            {"MINI_Y", "900"}}) +
                                             "\n[EXTRA]\nNOTE = kept\n"));
  // The reader rejects a repeated section or key: it takes the file.
  RuntimeConfig runtime;
  ASSERT_NO_THROW(load_config(ini, runtime));
  EXPECT_EQ(runtime.get_active_cdu(), "R");
}

TEST_F(SettingsTest, AFileThatExistsIsNeverReplacedByTheTemplate) {
  // A file that is empty or holds nothing but a comment or a header still counts as the user's
  // file. What decides about the template is whether the file exists, not whether it has settings.
  const std::vector<std::string> existing = {"", "; only a comment\n", "[FMC]\n"};
  for (const auto& before : existing) {
    SCOPED_TRACE(before);
    write_file(ini, before);
    save_ini_value(ini, "FMC", "BRIGHTNESS", "3");
    EXPECT_EQ(read_file(ini).find("; Larkspan settings"), std::string::npos);
    // The old text must still stand unchanged at the front, with the new lines after it. For the
    // empty file this holds for any text, so there the check above is the one that counts.
    EXPECT_TRUE(read_file(ini).starts_with(native_line_ends(before)));
  }
}

// ---------------------------------------------------------------------------------------------
// The window's memory and AUTOSTART

TEST_F(SettingsTest, WindowPlacementRoundTrips) {
  // The order matters, because all placements are saved into the same file in turn. The third has
  // no width or height, so the 520 and 400 of the second must not survive, and the fourth has to
  // clear the third's positions. The mini position 0, 0 checks that zero is kept apart from "no
  // position".
  const std::vector<WindowPlacement> placements = {
      {},
      {.position = ScreenPoint{100, 120}, .width = 520, .height = 400},
      {.mini = true, .position = ScreenPoint{-1900, 0}, .mini_position = ScreenPoint{-5, -20}},
      {.mini = true, .width = 461, .height = 9999},
      {.position = ScreenPoint{3, 4}, .mini_position = ScreenPoint{0, 0}},
  };
  // The window is saved into an existing file only, so one has to be there first. Its ACTIVE_CDU
  // line also serves as the user's text that must survive.
  write_file(ini, "[FMC]\nACTIVE_CDU = C\n");
  for (const auto& placement : placements) {
    ASSERT_TRUE(save_window_placement(ini, placement));
    const auto loaded = load_desktop_settings(ini);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->window, placement);
  }
  RuntimeConfig runtime;
  load_config(ini, runtime);
  EXPECT_EQ(runtime.get_active_cdu(), "C") << "the user's lines stay";
}

TEST_F(SettingsTest, TheWindowSavesIntoAnExistingFileOnly) {
  // Reports a missing file by returning false, where save_ini_value would create the template.
  EXPECT_FALSE(save_window_placement(ini, {.mini = true}));
  EXPECT_FALSE(fs::exists(ini)) << "a run that saved nothing else leaves no settings file";
}

TEST_F(SettingsTest, UnreadableWindowValuesAreDroppedAndAutostartIsChecked) {
  struct Case {
    const char* name;
    std::string content;
    WindowPlacement window;
    bool autostart = false;
    std::vector<std::string> messages = {};
  };
  // Bad window values are dropped without a message, while a bad AUTOSTART is reported. A position
  // counts as a pair: "X = 10px" makes a good "Y = 5" useless too, and X = 100001 is beyond the
  // range accepted. Sizes are dropped one by one, here a width that is no number and a height of
  // 0.
  const std::vector<Case> cases = {
      {"empty values", "[WINDOW]\nMODE =\nX =\nY =\nWIDTH =\nHEIGHT =\n", {}},
      {"mode in any case", "[WINDOW]\nmode = Mini\n", {.mini = true}},
      {"unknown mode", "[WINDOW]\nMODE = tiny\n", {}},
      {"a position needs both", "[WINDOW]\nX = 10\nMINI_Y = 5\n", {}},
      {"numbers only", "[WINDOW]\nX = 10px\nY = 5\nWIDTH = wide\nHEIGHT = 0\n", {}},
      {"beyond any desktop", "[WINDOW]\nX = 100001\nY = 5\nWIDTH = 200000\n", {}},
      {"blanks around", "[WINDOW]\nX =  -7 \nY = +8\n", {.position = ScreenPoint{-7, 8}}},
      {"autostart yes", "[DESKTOP]\nAUTOSTART = Yes\n", {}, true},
      {"autostart no", "[DESKTOP]\nautostart = no\n", {}, false},
      {"autostart invalid",
       "[DESKTOP]\nAUTOSTART = on\n",
       {},
       false,
       {"[CONFIG] invalid DESKTOP AUTOSTART='on'; using no"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(ini, c.content);
    const auto loaded = load_desktop_settings(ini);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->window, c.window);
    EXPECT_EQ(loaded->autostart, c.autostart);
    // These messages are handed back with the settings, not looked for in the log.
    EXPECT_EQ(loaded->messages, c.messages);
  }

  // A malformed file decides nothing: the bridge reports it.
  write_file(ini, "[WINDOW]\nX = 1\n[WINDOW]\n");
  // The repeated section makes the whole result empty instead of throwing, even though X itself
  // could be read. An empty result thus means "file not usable", while a missing file gives a
  // result full of defaults.
  EXPECT_FALSE(load_desktop_settings(ini).has_value());
}

TEST_F(SettingsTest, UpdateFailuresAreErrorsAndLeaveTheFileAlone) {
  // The folder that should hold the file is a regular file.
  const fs::path blocker = dir / "blocker";
  write_file(blocker, "x");
  try {
    // `blocker` is a regular file, so no path below it can exist or be created. The save must
    // report this and must not remove `blocker` to make room for a folder.
    save_ini_value(blocker / "larkspan.ini", "FMC", "ACTIVE_CDU", "L");
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::Io);
    EXPECT_NE(error.message().find("larkspan.ini"), std::string::npos) << error.message();
  }
  EXPECT_EQ(read_file(blocker), "x");

  // A folder where the file should be.
  const fs::path folder = dir / "folder.ini";
  fs::create_directory(folder);
  // Loading takes a folder in this place for an empty file. A save that did the same would go on
  // to write over it, so here it has to fail.
  EXPECT_THROW(save_ini_value(folder, "FMC", "ACTIVE_CDU", "L"), Error);
  EXPECT_TRUE(fs::is_directory(folder));

  // A file that is not UTF-8 is neither read nor rewritten.
  const std::string broken = "[FMC]\nACTIVE_CDU = \xFF\n";
  write_file(ini, broken);
  try {
    save_ini_value(ini, "FMC", "ACTIVE_CDU", "L");
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    // The kind tells which operation failed: invalid UTF-8 is a Config error on loading, but an Io
    // error on saving.
    EXPECT_EQ(error.kind(), ErrorKind::Io);
  }
  // Compared with the exact bytes and without converting line ends, since a refused save may not
  // rewrite anything.
  EXPECT_EQ(read_file(ini), broken);

  // (A file that this user may not write: the table of file situations below.)
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"blocker", "folder.ini", "larkspan.ini"}));
}

TEST_F(SettingsTest, UpdateKeepsPermissionsAndSymbolicLinks) {
  write_file(ini, "[FMC]\nACTIVE_CDU = R\n");
  // Narrower than what a new file usually gets, so a replacement made with default permissions
  // would show.
  fs::permissions(ini, fs::perms::owner_read | fs::perms::owner_write);
  // Read back instead of assumed, because not every platform stores all permission bits as they
  // were set.
  const fs::perms before = fs::status(ini).permissions();
  save_ini_value(ini, "FMC", "ACTIVE_CDU", "L");
  EXPECT_EQ(fs::status(ini).permissions(), before);

  const fs::path link = dir / "link.ini";
  std::error_code ec;
  // The form with an error code does not throw, so a system or account without symbolic links
  // skips the rest instead of failing.
  fs::create_symlink(ini, link, ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  save_ini_value(link, "FMC", "ACTIVE_CDU", "C");
  EXPECT_TRUE(fs::is_symlink(link));
  // The new value has to arrive in the link's target. Had the save put a new file in place of the
  // link, this file would still say L.
  EXPECT_EQ(read_file(ini), native_line_ends("[FMC]\nACTIVE_CDU = C\n"));
}

// A settings path that is a link to a file not made yet (a dangling link, or a chain of links
// ending at one): the first save creates the file the link points to, and the link stays. A
// link into a missing folder, or a loop of links, is reported and left as it is.
TEST_F(SettingsTest, ALinkToAMissingFileIsSavedThroughAndKept) {
  fs::create_directories(dir / "units");
  const fs::path link = dir / "captain.ini";
  std::error_code ec;
  // The target is relative, so it is resolved from the folder of the link, not from the working
  // folder of the process.
  fs::create_symlink(fs::path("units") / "captain-target.ini", link, ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  const fs::path chain = dir / "chain.ini";
  fs::create_symlink(link, chain);

  // Passes through two links, chain.ini to captain.ini to the missing file. The file is made from
  // the template at the end of the chain; the next save then finds the same chain leading to an
  // existing file.
  save_ini_value(chain, "FMC", "ACTIVE_CDU", "C");
  save_ini_value(chain, "FMC", "BRIGHTNESS", "9");
  EXPECT_TRUE(fs::is_symlink(chain));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(dir / "units" / "captain-target.ini"),
            native_line_ends(template_with({{"ACTIVE_CDU", "C"}, {"BRIGHTNESS", "9"}})));

  struct Case {
    const char* name;
    fs::path target;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"into a missing folder", fs::path("nowhere") / "x.ini", "whose folder does not exist"},
      {"a loop", "loop.ini", "symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The name matters: in the loop case the target is "loop.ini" itself, so the link points to
    // itself. Under another name it would be a dangling link and not a loop.
    const fs::path bad = dir / "loop.ini";
    // Removes the link and not what it points to, so this also works for the dangling link of the
    // case before.
    fs::remove(bad);
    fs::create_symlink(c.target, bad);
    try {
      save_ini_value(bad, "FMC", "ACTIVE_CDU", "C");
      ADD_FAILURE() << "saved";
    } catch (const Error& error) {
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
    }
    EXPECT_TRUE(fs::is_symlink(bad));
    EXPECT_EQ(fs::read_symlink(bad), c.target);
  }
  // The save must not create the missing folder on its way to the target.
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

// ---------------------------------------------------------------------------------------------
// Saving in file situations where a replacement of the file would lose something

// Who saves: this process, or a user without privileges (this process when it is not root,
// the second user when it is).
enum class Saver { ThisProcess, Unprivileged };
// Who owns the file: the saver, or another user than the saver (only root can arrange that).
enum class Owner { Saver, Other };
// How the save reached the file. Replaced means that a new file was renamed over it, which shows
// as a new inode number; InPlace means that the same file was rewritten; Refused means an error
// and a file left as it was.
enum class Outcome { Replaced, InPlace, Refused };

// One combination of content, saver, owner and modes, with the outcome expected. Its defaults
// describe the plain case: the saver owns a 0644 file in a 0755 folder, and the file is replaced.
struct Situation {
  const char* name;
  std::string before;
  Saver saver = Saver::ThisProcess;
  Owner owner = Owner::Saver;
  fs::perms file_mode = fs::perms(0644);
  fs::perms folder_mode = fs::perms(0755);
  bool hard_link = false;
  Outcome outcome = Outcome::Replaced;
  std::string after;  // with "\n" standing for the platform's line end; empty: as before
};

// GoogleTest finds this function by the type of its argument and uses it to print the parameter.
// Without it a failure would show the struct as raw bytes.
void PrintTo(const Situation& situation, std::ostream* out) { *out << situation.name; }

// Must stand above SITUATIONS, which uses it: objects like these are initialised in the order in
// which they appear in the source file.
const std::string BOM = "\xEF\xBB\xBF";

// Replacing is the normal way, and the file is rewritten in place where that would fail or lose
// something. A folder without write permission takes no new file, a rename would part the two
// names of a hard link, and an ordinary user cannot give a new file to its former owner, while
// root can. A file that the saver may not write is refused, even where the folder's mode would
// permit a rename over it. The first case becomes five bytes shorter, so a rewrite that did not
// cut the file would leave old text at the end.
const Situation SITUATIONS[] = {
    {.name = "folder not writable, file writable",
     .before = "[FMC]\nACTIVE_CDU   =   R\nBRIGHTNESS = 12\n# the end of a long comment\n",
     .saver = Saver::Unprivileged,
     .folder_mode = fs::perms(0555),
     .outcome = Outcome::InPlace,
     .after = "[FMC]\nACTIVE_CDU = C\nBRIGHTNESS = 5\n# the end of a long comment\n"},
    {.name = "owner differs, saved by root",
     .before = "[FMC]\nACTIVE_CDU = R\n",
     .owner = Owner::Other,
     .after = "[FMC]\nACTIVE_CDU = C\nBRIGHTNESS = 5\n"},
    {.name = "owner differs, saved by a user who may write the file",
     .before = "[FMC]\nACTIVE_CDU = R\n",
     .saver = Saver::Unprivileged,
     .owner = Owner::Other,
     .file_mode = fs::perms(0666),
     .folder_mode = fs::perms(0777),
     .outcome = Outcome::InPlace,
     .after = "[FMC]\nACTIVE_CDU = C\nBRIGHTNESS = 5\n"},
    {.name = "hard link",
     .before = "[FMC]\nACTIVE_CDU = R\n",
     .hard_link = true,
     .outcome = Outcome::InPlace,
     .after = "[FMC]\nACTIVE_CDU = C\nBRIGHTNESS = 5\n"},
    {.name = "read-only",
     .before = "[FMC]\nACTIVE_CDU = R\n",
     .saver = Saver::Unprivileged,
     .file_mode = fs::perms(0444),
     .folder_mode = fs::perms(0777),
     .outcome = Outcome::Refused,
     .after = {}},
    {.name = "another user's file in a folder the saver may write",
     .before = "[FMC]\nACTIVE_CDU = R\n",
     .saver = Saver::Unprivileged,
     .owner = Owner::Other,
     .folder_mode = fs::perms(0777),
     .outcome = Outcome::Refused,
     .after = {}},
    {.name = "read-only bits, saved by root who may write the file",
     .before = "[FMC]\nACTIVE_CDU = R\n",
     .file_mode = fs::perms(0444),
     .after = "[FMC]\nACTIVE_CDU = C\nBRIGHTNESS = 5\n"},
    {.name = "[fmc] only",
     .before = "[fmc]\nACTIVE_CDU = R\n",
     .after = "[fmc]\nACTIVE_CDU = R\n\n[FMC]\nACTIVE_CDU = C\nBRIGHTNESS = 5\n"},
    {.name = "BOM",
     .before = BOM + "# settings\n[PSX]\nhost = x\n",
     .after = BOM + "# settings\n[PSX]\nhost = x\n\n[FMC]\nACTIVE_CDU = C\nBRIGHTNESS = 5\n"},
    {.name = "BOM with [FMC]",
     .before = BOM + "[FMC]\nACTIVE_CDU = R\n",
     .after = BOM + "[FMC]\nACTIVE_CDU = C\nBRIGHTNESS = 5\n"},
};

// Takes `dir` and the other helpers from SettingsTest and adds the Situation as the test's
// parameter.
class SettingsSituationTest : public SettingsTest, public ::testing::WithParamInterface<Situation> {};

// The saves at the end of a run, as the given user; 0 when both were saved, 1 when refused.
int save_both(const fs::path& file) {
  // Turns the exception into a number, since a number is what run_as_user hands back to the test.
  // A failure of either save gives 1.
  try {
    save_ini_value(file, "FMC", "ACTIVE_CDU", "C");
    save_ini_value(file, "FMC", "BRIGHTNESS", "5");
    return 0;
  } catch (const Error&) {
    return 1;
  }
}

TEST_P(SettingsSituationTest, SavesWhereAllowedAndKeepsWhatTheFileIs) {
  const Situation& c = GetParam();
  const bool root = testing::running_as_root();
  if (c.owner == Owner::Other && !root) GTEST_SKIP() << "only root can give the file to another user";
  // This case expects the save to succeed in spite of mode 0444, which holds for root. The
  // unprivileged cases with 0444 expect a refusal and can run under any user.
  if (c.saver == Saver::ThisProcess && c.file_mode == fs::perms(0444) && !root) {
    GTEST_SKIP() << "only root may write a file without write permission";
  }
  const FileOwner second_user{testing::SECOND_USER_ID, testing::SECOND_USER_ID};
  const FileOwner root_owner{0, 0};
  // Root saves as the second user where the saver has no privileges.
  const bool switch_user = root && c.saver == Saver::Unprivileged;

  const fs::path folder = dir / "situation";
  fs::create_directory(folder);
  const fs::path file = folder / "larkspan.ini";
  const fs::path other_name = folder / "other-name.ini";
  write_file(file, c.before);
  if (c.hard_link) {
    std::error_code ec;
    fs::create_hard_link(file, other_name, ec);
    if (ec) GTEST_SKIP() << "no hard links here: " << ec.message();
  }
  // The file goes to the second user when that user is the saver and owner, or when root saves a
  // file owned by someone else. In the other two combinations root owns it. For example,
  // Owner::Other with an unprivileged saver compares false with true, so the file stays root's.
  if (root) {
    // The file's owner: the saver, or the other one of root and the second user.
    const bool second_user_owns = (c.owner == Owner::Saver) == switch_user;
    ASSERT_TRUE(set_file_owner(file, second_user_owns ? second_user : root_owner));
  }
  // The modes are set after the file and its second name exist. With 0444 or 0555 set earlier, a
  // process without root's rights could not have written the one or created the other.
  fs::permissions(file, c.file_mode);
  fs::permissions(folder, c.folder_mode);

  const std::optional<testing::FileFacts> before = testing::file_facts(file);
  RuntimeConfig loaded_before;
  // Remembered for the refused cases, in which the last load must give these same values.
  ASSERT_NO_THROW(load_config(file, loaded_before));

  // Held open, the old file keeps its inode number from being reused by a new one.
  const std::ifstream old_file(file, std::ios::binary);
  std::optional<int> result;
  if (switch_user) {
    result = testing::run_as_user(testing::SECOND_USER_ID, testing::SECOND_USER_ID, [&] { return save_both(file); });
    ASSERT_TRUE(result.has_value()) << "could not act as the second user";
  } else {
    result = save_both(file);
  }
  // Gives the folder's owner full rights again. With mode 0555, a process without root's rights
  // could not delete anything in it.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);

  const bool saved = c.outcome != Outcome::Refused;
  EXPECT_EQ(*result, saved ? 0 : 1) << (saved ? "the save failed" : "the save was not refused");
  // A save writes the platform's line ends, so the expected text is converted. After a refusal the
  // original bytes must still be there, so `before` is compared as it is.
  EXPECT_EQ(read_file(file), saved ? native_line_ends(c.after) : c.before);
  if (c.hard_link) {
    EXPECT_EQ(read_file(other_name), read_file(file)) << "both names show the same file";
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // A directory is listed in no particular order, so the names are sorted before they are
  // compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (c.hard_link ? std::vector<std::string>{"larkspan.ini", "other-name.ini"}
                                : std::vector<std::string>{"larkspan.ini"}))
      << "no temporary file left behind";

  const std::optional<testing::FileFacts> after = testing::file_facts(file);
  // The facts are optional, so owner, mode, link count and inode are compared only when both
  // readings succeeded.
  if (before && after) {
    EXPECT_EQ(after->user, before->user) << "the owner is kept";
    EXPECT_EQ(after->group, before->group) << "the group is kept";
    EXPECT_EQ(after->mode, before->mode);
    EXPECT_EQ(after->links, before->links);
    // The inode number is what tells the two ways of saving apart, as the content is the same
    // after both. It also catches a hard-linked file that was replaced instead of rewritten.
    if (c.outcome == Outcome::Replaced) {
      EXPECT_NE(after->inode, before->inode) << "replaced by a renamed new file";
    } else {
      EXPECT_EQ(after->inode, before->inode) << "the same file, rewritten in place or left alone";
    }
  }

  // The next start reads what was saved, or what was there.
  RuntimeConfig loaded;
  ASSERT_NO_THROW(load_config(file, loaded));
  EXPECT_EQ(loaded.get_active_cdu(), saved ? "C" : loaded_before.get_active_cdu());
  EXPECT_EQ(loaded.get_brightness_step(), saved ? 5 : loaded_before.get_brightness_step());
}

// GoogleTest accepts only letters, digits and underscores in test names and needs each to be
// different. Any run of other characters becomes one underscore, with none at either end: "[fmc]
// only" gives "fmc_only" and "BOM with [FMC]" gives "BOM_with_FMC". Two situations whose names
// differ just in punctuation would clash.
std::string situation_test_name(const ::testing::TestParamInfo<Situation>& info) {
  std::string name;
  for (const char c : std::string(info.param.name)) {
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // have.
    if (std::isalnum(static_cast<unsigned char>(c)))
      name += c;
    else if (!name.empty() && name.back() != '_')
      name += '_';
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

INSTANTIATE_TEST_SUITE_P(FileSituations, SettingsSituationTest, ::testing::ValuesIn(SITUATIONS), situation_test_name);

TEST_F(SettingsTest, ConcurrentUpdatesNeverLoseAKey) {
  // Each thread checks, after every save, that its own value is in the file: an update that
  // read the file before the other thread's write and wrote after it would undo that write.
  constexpr int rounds = 1000;
  const char* letters[] = {"L", "C", "R"};
  // Both threads add to these counters, so they have to be atomic.
  std::atomic<int> lost{0};
  std::atomic<int> unreadable{0};
  const auto check = [&](auto&& read_back, const std::string& expected) {
    RuntimeConfig runtime;
    try {
      load_config(ini, runtime);
    } catch (const Error&) {
      // A load that runs while the other thread saves must find a complete file. A half-written
      // one could fail to parse, or show a default and count as lost.
      ++unreadable;
      return;
    }
    // Each key has a single writer, so the value just saved must still be there whatever the other
    // thread has done in the meantime.
    if (read_back(runtime) != expected) ++lost;
  };
  // No file exists when the threads start, so their first saves also compete to create it from the
  // template.
  std::thread bridge([&] {
    for (int i = 0; i < rounds; ++i) {
      // Runs through 0-23, the whole range the loader leaves unchanged, so that limiting a value
      // cannot be mistaken for a lost save. Consecutive rounds differ, which makes an undone write
      // visible.
      const std::string step = std::to_string(i % 24);
      save_ini_value(ini, "FMC", "BRIGHTNESS", step);
      check([](RuntimeConfig& r) { return std::to_string(r.get_brightness_step()); }, step);
    }
  });
  std::thread receiver([&] {
    for (int i = 0; i < rounds; ++i) {
      save_ini_value(ini, "FMC", "ACTIVE_CDU", letters[i % 3]);
      check([](RuntimeConfig& r) { return r.get_active_cdu(); }, letters[i % 3]);
    }
  });
  // Both threads use local variables of this test by reference, so they must have ended before the
  // counters are read and before the test returns.
  bridge.join();
  receiver.join();

  EXPECT_EQ(lost.load(), 0);
  EXPECT_EQ(unreadable.load(), 0);
  RuntimeConfig runtime;
  ASSERT_NO_THROW(load_config(ini, runtime));
  // The last round is 999, which gives step 15 (999 - 41 * 24) and letter index 0, that is "L".
  EXPECT_EQ(runtime.get_brightness_step(), (rounds - 1) % 24);
  EXPECT_EQ(runtime.get_active_cdu(), letters[(rounds - 1) % 3]);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"larkspan.ini"});
}

}  // namespace
}  // namespace larkspan
