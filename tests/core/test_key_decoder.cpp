/*
 * Feeds key reports with chosen times to a KeyDecoder and compares what it sends, and in the table
 * also what it logs, with the expected text after each report. The reports are plain byte vectors
 * whose bits a KeyMap turns into key positions. One recorder stands behind both the key and the
 * brightness interface, so the order of calls across the two is checked as well. The decoder
 * carries state from report to report, so the steps of a sequence depend on those before them, and
 * each sequence gets a fresh decoder, recorder and RuntimeConfig. The remaining tests check the
 * key map and the name table without a decoder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/bridge_ports.h"
#include "core/key_decoder.h"
#include "core/runtime_config.h"
#include "support/log_recorder.h"

namespace larkspan::testing {
namespace {

// Records every call from the decoder in order; the brightness step moves within 0..23.
class CallRecorder final : public KeyEventSink, public BrightnessControl {
 public:
  explicit CallRecorder(int step) : step_(step) {}

  void send_code(int code) override { calls_.push_back("code " + std::to_string(code)); }
  // One call makes one entry however many codes it carries, so "codes 65 42" cannot be mistaken
  // for two separate send_code calls.
  void send_codes(const std::vector<int>& codes) override {
    std::string call = "codes";
    for (int code : codes) call += " " + std::to_string(code);
    calls_.push_back(call);
  }
  void show_brightness_overlay(int step) override { calls_.push_back("overlay " + std::to_string(step)); }
  void change_screen_brightness_step(int delta) override {
    // The delta is recorded as requested, before the clamp below. At step 23 a press up therefore
    // gives "step +1" while the step stays 23, which is what the case at the limit expects. A
    // negative number brings its own sign; the plus has to be added.
    calls_.push_back(delta > 0 ? "step +" + std::to_string(delta) : "step " + std::to_string(delta));
    step_ = std::clamp(step_ + delta, 0, 23);
  }
  int get_screen_brightness_step() override { return step_; }

  // Leaves the list empty, so the next take() returns only calls made since this one.
  std::vector<std::string> take() { return std::exchange(calls_, {}); }

 private:
  int step_;
  std::vector<std::string> calls_;
};

constexpr BitPos LSKL1{1, 0};
constexpr BitPos LSKR1{1, 6};
constexpr BitPos ATC{2, 7};
// Brightness keys send no code but step the brightness, and repeat while held. With the press
// accepted at 10.01, the report at 10.50 is too early for a repeat and the one at 10.52 brings it;
// later repeats follow faster, as at 10.64 and 10.755. Repeats happen only when a report arrives,
// and a long gap is not made up: after 10.755 the report at 11.80 gives a single step.
constexpr BitPos BRT_DOWN{3, 1};
constexpr BitPos BRT_UP{3, 2};
constexpr BitPos KEY_A{6, 1};
constexpr BitPos CLR{9, 6};

// A key report (id 1) of `length` bytes with the given keys down; keys beyond the end are dropped.
std::vector<std::uint8_t> keys(std::initializer_list<BitPos> down, std::size_t length = 17) {
  std::vector<std::uint8_t> report(length, 0);
  report[0] = 1;
  for (const auto& [byte, bit] : down) {
    if (static_cast<std::size_t>(byte) < length) report[static_cast<std::size_t>(byte)] |= 1U << bit;
  }
  return report;
}

// What a glitch or a failing unit may send: report id 1, then every bit of 63 bytes set.
std::vector<std::uint8_t> every_bit_set() {
  // Of these 504 set bits the decoder counts only the 71 that the built-in map assigns to keys,
  // hence the 71 in the expected log line.
  std::vector<std::uint8_t> report(64, 0xFF);
  report[0] = 1;
  return report;
}

const KeyMap& builtin_map() {
  // Built on first use and kept until the program ends, so the reference stays valid for every
  // decoder that is given it. Loading also logs only on that first call.
  static const KeyMap map = prepare_key_map(load_map());
  return map;
}

struct Step {
  std::vector<std::uint8_t> report;
  double t;
  std::vector<std::string> calls;
  // Left out where no log line is expected. It is compared all the same, so an unexpected line
  // fails the step.
  std::vector<std::string> logs = {};
};

struct DecodeCase {
  std::string name;
  std::vector<Step> steps;
  int start_step = 16;
  // Works together with nextgen: with 1 and true the ATC key sends "codes 65 42", but with nextgen
  // false the same user setting has no effect and the key sends its own code 60.
  int atc_user = 1;
  bool nextgen = true;
};

std::ostream& operator<<(std::ostream& os, const DecodeCase& c) { return os << c.name; }

// The times probe two rules. A key counts as pressed on its second report in a row, a line-select
// key on its first. After an accepted press the same key is ignored for a short while, counted
// from that press and not from ignored ones: CLR accepted at 1.01 is ignored at 1.05 and accepted
// again at 1.12, only 0.07 after the ignored press but 0.11 after the accepted one. An ignored
// press of CLR still sends its release code.
const std::vector<DecodeCase> DECODE_CASES = {
    {"KeyNeedsTwoReportsInARow",
     {{keys({KEY_A}), 0.00, {}},
      {keys({}), 0.01, {}},
      {keys({KEY_A}), 0.02, {}},
      {keys({}), 0.03, {}},
      {keys({KEY_A}), 0.04, {}},
      {keys({KEY_A}), 0.05, {"code 10"}, {"[HID] (6, 1) A -> 10"}},
      {keys({KEY_A}), 0.06, {}},
      {keys({}), 0.07, {}}}},
    {"LineSelectKeyAtOnceAndCooldownFromAcceptedPress",
     {{keys({LSKL1}), 0.05, {"code 41"}, {"[HID] (1, 0) LSKL1 -> 41"}},
      {keys({}), 0.07, {}},
      {keys({LSKL1}), 0.11, {}},
      {keys({}), 0.12, {}},
      {keys({LSKL1}), 0.16, {"code 41"}, {"[HID] (1, 0) LSKL1 -> 41"}}}},
    {"TwoKeysInOneReport",
     {{keys({LSKR1, LSKL1}), 0.0, {"code 41", "code 51"}, {"[HID] (1, 0) LSKL1 -> 41", "[HID] (1, 6) LSKR1 -> 51"}},
      {keys({}), 0.01, {}}}},
    {"ClearSendsReleaseAlsoAfterIgnoredPress",
     {{keys({CLR}), 1.00, {}},
      {keys({CLR}), 1.01, {"code 39"}, {"[HID] (9, 6) CLR -> 39"}},
      {keys({}), 1.02, {"code -1"}, {"[HID] release CLR -> -1"}},
      {keys({CLR}), 1.03, {}},
      {keys({CLR}), 1.05, {}},
      {keys({}), 1.06, {"code -1"}, {"[HID] release CLR -> -1"}},
      {keys({CLR}), 1.10, {}},
      {keys({CLR}), 1.12, {"code 39"}, {"[HID] (9, 6) CLR -> 39"}}}},
    {"AtcReplacedInAltnMode",
     {{keys({ATC}), 0.0, {}},
      {keys({ATC}),
       0.01,
       {"codes 65 42"},
       {"[HID] (2, 7) ATC -> 60", "[ATC ALTN] ATC key replaced by FMC COMM, LSKL2"}},
      {keys({}), 0.02, {"code -1"}, {"[HID] release ATC -> -1"}}}},
    {"AtcUnchangedWhenModeInForceIsZero",
     {{keys({ATC}), 0.0, {}},
      {keys({ATC}), 0.01, {"code 60"}, {"[HID] (2, 7) ATC -> 60"}},
      {keys({}), 0.02, {"code -1"}, {"[HID] release ATC -> -1"}}},
     16,
     1,
     false},
    {"ReleaseBeforePressInOneReport",
     {{keys({CLR}), 0.0, {}},
      {keys({CLR}), 0.01, {"code 39"}, {"[HID] (9, 6) CLR -> 39"}},
      {keys({CLR, KEY_A}), 0.02, {}},
      {keys({KEY_A}), 0.03, {"code -1", "code 10"}, {"[HID] release CLR -> -1", "[HID] (6, 1) A -> 10"}}}},
    {"ShortReportReleasesKeysBeyondItsEnd",
     {{keys({KEY_A, CLR}), 0.0, {}},
      {keys({KEY_A, CLR}), 0.01, {"code 10", "code 39"}, {"[HID] (6, 1) A -> 10", "[HID] (9, 6) CLR -> 39"}},
      {keys({KEY_A, CLR}, 9), 0.02, {"code -1"}, {"[HID] release CLR -> -1"}},
      {keys({KEY_A}), 0.03, {}}}},
    {"BrightnessHoldRepeats",
     {{keys({BRT_UP}), 10.00, {}},
      {keys({BRT_UP}), 10.01, {"step +1", "overlay 17"}},
      {keys({BRT_UP}), 10.30, {}},
      {keys({BRT_UP}), 10.50, {}},
      {keys({BRT_UP}), 10.52, {"step +1", "overlay 18"}},
      {keys({BRT_UP, KEY_A}), 10.60, {}},
      {keys({BRT_UP, KEY_A}), 10.64, {"step +1", "overlay 19", "code 10"}, {"[HID] (6, 1) A -> 10"}},
      {keys({BRT_UP}), 10.75, {}},
      {keys({BRT_UP}), 10.755, {"step +1", "overlay 20"}},
      {keys({BRT_UP}), 11.80, {"step +1", "overlay 21"}},
      {keys({BRT_UP}), 11.85, {}},
      {keys({}), 11.86, {}},
      {keys({}), 12.50, {}}}},
    {"LastRepeatOnReleaseReport",
     {{keys({BRT_DOWN}), 0.00, {}},
      {keys({BRT_DOWN}), 0.01, {"step -1", "overlay 15"}},
      {keys({BRT_DOWN}), 0.60, {"step -1", "overlay 14"}},
      {keys({}), 0.75, {"step -1", "overlay 13"}},
      {keys({}), 1.50, {}}}},
    {"OtherBrightnessKeyTakesOverAndEitherReleaseEndsHold",
     {{keys({BRT_UP}), 0.00, {}},
      {keys({BRT_UP}), 0.01, {"step +1", "overlay 17"}},
      {keys({BRT_UP, BRT_DOWN}), 0.20, {}},
      {keys({BRT_UP, BRT_DOWN}), 0.21, {"step -1", "overlay 16"}},
      {keys({BRT_UP, BRT_DOWN}), 0.60, {}},
      {keys({BRT_UP, BRT_DOWN}), 0.72, {"step -1", "overlay 15"}},
      {keys({BRT_DOWN}), 0.80, {}},
      {keys({BRT_DOWN}), 1.50, {}},
      {keys({}), 1.60, {}}}},
    {"BrightnessAtLimitStillShowsBar",
     {{keys({BRT_UP}), 0.00, {}},
      {keys({BRT_UP}), 0.01, {"step +1", "overlay 23"}},
      {keys({BRT_UP}), 0.60, {"step +1", "overlay 23"}},
      {keys({}), 0.65, {}}},
     23},
    {"BrightnessPressInCooldownMakesNoStepNorHold",
     {{keys({BRT_UP}), 0.00, {}},
      {keys({BRT_UP}), 0.01, {"step +1", "overlay 17"}},
      {keys({}), 0.02, {}},
      {keys({BRT_UP}), 0.03, {}},
      {keys({BRT_UP}), 0.05, {}},
      {keys({BRT_UP}), 0.60, {}},
      {keys({}), 0.70, {}}}},
    {"ShortReportEndsBrightnessHold",
     {{keys({BRT_UP}), 0.00, {}},
      {keys({BRT_UP}), 0.01, {"step +1", "overlay 17"}},
      {keys({BRT_UP}, 3), 0.30, {}},
      {keys({BRT_UP}, 3), 0.90, {}}}},
    // More keys down than hands can press is no key at all, and leaves the keys held as they
    // were; four at once are keys.
    {"ReportWithMoreThanFourKeysDownIsNoKeys",
     {{keys({CLR}), 0.00, {}},
      {keys({CLR}), 0.01, {"code 39"}, {"[HID] (9, 6) CLR -> 39"}},
      {every_bit_set(), 0.02, {}, {"[HID] report ignored: 71 keys down at once (at most 4 are keys)"}},
      {every_bit_set(), 0.03, {}},
      {keys({CLR}), 0.04, {}},
      {keys({}), 0.05, {"code -1"}, {"[HID] release CLR -> -1"}},
      {keys({LSKL1, KEY_A}), 0.20, {"code 41"}, {"[HID] (1, 0) LSKL1 -> 41"}},
      {keys({LSKL1, KEY_A}), 0.21, {"code 10"}, {"[HID] (6, 1) A -> 10"}},
      {keys({}), 0.22, {}},
      {keys({LSKL1, LSKR1, ATC, KEY_A, CLR}),
       0.40,
       {},
       {"[HID] report ignored: 5 keys down at once (at most 4 are keys)"}},
      {keys({}), 0.41, {}},
      {keys({LSKL1, LSKR1, KEY_A, CLR}),
       0.60,
       {"code 41", "code 51"},
       {"[HID] (1, 0) LSKL1 -> 41", "[HID] (1, 6) LSKR1 -> 51"}},
      {keys({LSKL1, LSKR1, KEY_A, CLR}),
       0.61,
       {"code 10", "code 39"},
       {"[HID] (6, 1) A -> 10", "[HID] (9, 6) CLR -> 39"}},
      {keys({}), 0.62, {"code -1"}, {"[HID] release CLR -> -1"}}}},
    {"OtherReportIdsAndEmptyReadsLeaveStateAlone",
     {{keys({KEY_A}), 0.00, {}},
      {{2, 0, 0, 0, 0, 0, 0x02}, 0.01, {}},
      {{}, 0.015, {}},
      {keys({KEY_A}), 0.02, {"code 10"}, {"[HID] (6, 1) A -> 10"}},
      {{2}, 0.03, {}},
      {keys({}), 0.04, {}}}},
};

class KeyDecoderTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(KeyDecoderTable, ReportSequence) {
  const DecodeCase& c = GetParam();
  // Fetched before debug is switched on, because loading and preparing the map write debug lines
  // that would otherwise be counted with the first report of whichever case runs first.
  const KeyMap& map = builtin_map();
  LogRecorder logs;
  ScopedDebug debug(true);
  RuntimeConfig runtime;
  runtime.set_cdu_atc_altn(c.atc_user);
  runtime.set_from_qi248(c.nextgen, true);
  CallRecorder recorder(c.start_step);
  KeyDecoder decoder(map);

  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    SCOPED_TRACE("report " + std::to_string(i) + " at t=" + std::to_string(step.t));
    // The time is passed in, so no case waits for a clock. The recorder is given twice, once as
    // key sink and once as brightness control.
    decoder.decode(step.report, step.t, recorder, recorder, runtime);
    EXPECT_EQ(recorder.take(), step.calls);
    EXPECT_EQ(logs.messages(), step.logs);
    logs.clear();
  }
}

// The case name becomes part of the test name, so GoogleTest needs it to be unique and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, KeyDecoderTable, ::testing::ValuesIn(DECODE_CASES),
                         [](const auto& info) { return info.param.name; });

// The RuntimeConfig is left as constructed, so the expected "codes 65 42" also shows that the ATC
// replacement is in force by default.
TEST(KeyDecoder, DebugOffLogsNothingButStillSends) {
  const KeyMap& map = builtin_map();
  LogRecorder logs;
  ScopedDebug debug(false);
  RuntimeConfig runtime;
  CallRecorder recorder(16);
  KeyDecoder decoder(map);
  for (const auto& [report, t] : std::vector<std::pair<std::vector<std::uint8_t>, double>>{
           {keys({ATC}), 0.0}, {keys({ATC}), 0.01}, {keys({}), 0.02}}) {
    decoder.decode(report, t, recorder, recorder, runtime);
  }
  EXPECT_EQ(recorder.take(), (std::vector<std::string>{"codes 65 42", "code -1"}));
  EXPECT_TRUE(logs.messages().empty());
}

// Letting go of every key when the bridge stops reading: each key down that has a release code
// sends it once, whatever else is down; keys not yet pressed, or already let go, send nothing;
// a brightness hold ends.
TEST(KeyDecoder, ReleaseAllLetsGoOfWhatIsDownOnce) {
  const KeyMap& map = builtin_map();
  struct Case {
    std::string name;
    std::vector<std::vector<std::uint8_t>> reports;
    std::vector<std::string> released;
  };
  const std::vector<Case> cases = {
      {"CLR held", {keys({CLR}), keys({CLR})}, {"code -1"}},
      {"ATC held (ALTN mode)", {keys({ATC}), keys({ATC})}, {"code -1"}},
      {"CLR and ATC held", {keys({CLR, ATC}), keys({CLR, ATC})}, {"code -1", "code -1"}},
      {"CLR and a letter held", {keys({CLR, KEY_A}), keys({CLR, KEY_A})}, {"code -1"}},
      {"a letter held", {keys({KEY_A}), keys({KEY_A})}, {}},
      {"CLR in its first report only", {keys({CLR})}, {}},
      {"CLR already let go", {keys({CLR}), keys({CLR}), keys({})}, {}},
      {"brightness held", {keys({BRT_UP}), keys({BRT_UP})}, {}},
      {"nothing pressed", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeConfig runtime;
    CallRecorder recorder(16);
    KeyDecoder decoder(map);
    double t = 0.0;
    // Reports are 0.01 apart, starting at 0.01, so two equal reports are enough for a press and
    // far too close for a brightness repeat.
    for (const auto& report : c.reports) decoder.decode(report, t += 0.01, recorder, recorder, runtime);
    // Drops the calls made by the presses, so that the comparison below sees only what release_all
    // sends.
    recorder.take();
    decoder.release_all(recorder);
    EXPECT_EQ(recorder.take(), c.released);
    decoder.release_all(recorder);
    EXPECT_EQ(recorder.take(), std::vector<std::string>{}) << "only once";
  }
}

TEST(KeyDecoder, ReleaseAllEndsABrightnessHold) {
  RuntimeConfig runtime;
  CallRecorder recorder(16);
  KeyDecoder decoder(builtin_map());
  decoder.decode(keys({BRT_UP}), 0.00, recorder, recorder, runtime);
  decoder.decode(keys({BRT_UP}), 0.01, recorder, recorder, runtime);
  // Without this call the report at 0.80 would bring a repeat, as it comes 0.79 after the press.
  // With it, that report is merely the first of a new press and changes nothing.
  decoder.release_all(recorder);
  // The unit still reports the key, as after a replug with the key down: no repeat, and it
  // takes a new press (two reports) to step again.
  decoder.decode(keys({BRT_UP}), 0.80, recorder, recorder, runtime);
  EXPECT_EQ(recorder.take(), (std::vector<std::string>{"step +1", "overlay 17"}));
}

// A map with keys on both sides of the byte limit and names in lower case.
KeyMap edge_map() {
  // Bytes 0 to 16 are read, so (16, 7) is the last position that can be a key and (17, 0) the
  // first that cannot.
  return prepare_key_map({{{16, 7}, "b"}, {{17, 0}, "C"}, {{1, 0}, "lskl1"}, {{3, 2}, "brt+"}, {{2, 2}, "NOPE"}});
}

TEST(KeyDecoder, BytesFromLimitOnAreIgnored) {
  const KeyMap map = edge_map();
  std::vector<std::uint8_t> report(20, 0xFF);
  report[0] = 1;
  // Bytes 1 to 3 are cleared so that the other three keys of the map are up. In the bytes left at
  // 0xFF only (16, 7) counts: set bits without a key are not reported, and so do not push the
  // report over the limit of four keys.
  report[1] = 0;
  report[2] = 0;
  report[3] = 0;
  EXPECT_EQ(pressed_from_mapping(report, map.mapped_bps), (std::set<BitPos>{{16, 7}}));

  RuntimeConfig runtime;
  CallRecorder recorder(16);
  KeyDecoder decoder(map);
  decoder.decode(report, 0.0, recorder, recorder, runtime);
  decoder.decode(report, 0.01, recorder, recorder, runtime);
  EXPECT_EQ(recorder.take(), (std::vector<std::string>{"code 11"}));
}

TEST(KeyDecoder, NamesAreMatchedIgnoringCaseAndUnknownNamesSendNothing) {
  const KeyMap map = edge_map();
  EXPECT_EQ(map.lsk_bps, (std::set<BitPos>{{1, 0}}));
  // The code table is not cut at the byte limit: (17, 0) has its code 12 here although it is never
  // reported as pressed. "brt+" and "NOPE" have no code and are absent.
  EXPECT_EQ(map.bp_to_code, (std::map<BitPos, int>{{{1, 0}, 41}, {{16, 7}, 11}, {{17, 0}, 12}}));

  RuntimeConfig runtime;
  CallRecorder recorder(16);
  KeyDecoder decoder(map);
  // "lskl1" is a line-select key: pressed at once. "NOPE" has no code; "brt+" steps the brightness.
  decoder.decode(keys({{1, 0}, {2, 2}}), 0.0, recorder, recorder, runtime);
  // The second report in a row for "NOPE", which makes it a press that sends nothing, and the
  // first for "brt+", which steps on the next report. Letting go of "lskl1" sends nothing either,
  // as it has no release code.
  decoder.decode(keys({{2, 2}, {3, 2}}), 0.01, recorder, recorder, runtime);
  decoder.decode(keys({{3, 2}}), 0.02, recorder, recorder, runtime);
  decoder.decode(keys({}), 0.03, recorder, recorder, runtime);
  EXPECT_EQ(recorder.take(), (std::vector<std::string>{"code 41", "step +1", "overlay 17"}));
}

TEST(KeyMap, PressedFromMappingHonoursReportLength) {
  const KeyMap& map = builtin_map();
  const auto full = keys({LSKL1, BRT_UP, CLR});
  EXPECT_EQ(pressed_from_mapping(full, map.mapped_bps), (std::set<BitPos>{LSKL1, BRT_UP, CLR}));
  // The first 9 bytes end at byte 8 and lose CLR in byte 9; the first 3 end at byte 2 and lose
  // BRT_UP in byte 3 as well.
  EXPECT_EQ(pressed_from_mapping(std::span(full).first(9), map.mapped_bps), (std::set<BitPos>{LSKL1, BRT_UP}));
  EXPECT_EQ(pressed_from_mapping(std::span(full).first(3), map.mapped_bps), (std::set<BitPos>{LSKL1}));
  // Byte 9 bit 7 holds no key.
  EXPECT_TRUE(pressed_from_mapping(std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}, map.mapped_bps).empty());
}

TEST(KeyMap, LoadAndPrepareLogTheirCounts) {
  LogRecorder logs;
  ScopedDebug debug(true);
  // Loads a map of its own, because builtin_map() may have been filled by an earlier test and
  // would then log nothing.
  const auto mapping = load_map();
  EXPECT_EQ(logs.messages(), (std::vector<std::string>{"[MAP] loaded 71 built-in bitpos (<17)"}));
  logs.clear();

  const KeyMap map = prepare_key_map(mapping);
  EXPECT_EQ(logs.messages(),
            (std::vector<std::string>{"[MAP] LSK bitpos: [(1, 0), (1, 1), (1, 2), (1, 3), (1, 4), (1, 5), (1, 6), "
                                      "(1, 7), (2, 0), (2, 1), (2, 2), (2, 3)]",
                                      "[MAP] resolvable to PSX codes: 69"}));
  EXPECT_EQ(map.mapping.size(), 71U);
  EXPECT_EQ(map.mapped_bps.size(), 71U);
  EXPECT_EQ(map.lsk_bps.size(), 12U);
  // Two fewer than the 71 positions, because BRT+ and BRT- are keys without a code, as the next
  // two checks confirm.
  EXPECT_EQ(map.bp_to_code.size(), 69U);
  EXPECT_FALSE(map.bp_to_code.contains(BRT_UP));
  EXPECT_FALSE(map.bp_to_code.contains(BRT_DOWN));
}

// Samples positions across the bytes to catch a shifted row or bit. Letters run on from A with 10,
// so W, 22 places later, has 32 and Z has 35.
TEST(KeyMap, BuiltInPositionsCarryTheirCodes) {
  const KeyMap& map = builtin_map();
  const struct {
    BitPos bp;
    const char* name;
    int code;
  } cases[] = {
      {{1, 0}, "LSKL1", 41},  {{1, 7}, "LSKR2", 52},  {{2, 3}, "LSKR6", 56}, {{2, 4}, "INIT REF", 57},
      {{2, 6}, "DEPARR", 59}, {{2, 7}, "ATC", 60},    {{3, 0}, "VNAV", 61},  {{3, 7}, "PROG", 66},
      {{4, 0}, "EXEC", 40},   {{4, 2}, "NAVRAD", 48}, {{4, 5}, "1", 1},      {{5, 6}, ".", 67},
      {{5, 7}, "0", 0},       {{6, 0}, "+", 68},      {{6, 1}, "A", 10},     {{8, 7}, "W", 32},
      {{9, 2}, "Z", 35},      {{9, 3}, "SP", 36},     {{9, 5}, "/", 38},     {{9, 6}, "CLR", 39},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // at() throws when the position is missing, so a lost key fails the test instead of being
    // compared with an empty name.
    EXPECT_EQ(map.mapping.at(c.bp), c.name);
    EXPECT_EQ(map.bp_to_code.at(c.bp), c.code);
  }
  EXPECT_EQ(map.mapping.at(BRT_UP), "BRT+");
  EXPECT_EQ(map.mapping.at(BRT_DOWN), "BRT-");
  EXPECT_FALSE(map.mapping.contains({9, 7}));
}

TEST(KeyMap, CodeTableCoversEveryCodeAndAlias) {
  std::set<int> codes;
  std::set<std::string_view> names;
  for (const auto& [name, code] : PSX_NAME_TO_CODE) {
    codes.insert(code);
    names.insert(name);
    EXPECT_EQ(psx_code_for_name(name), code) << name;
  }
  // Equal sizes mean that no name occurs twice in the table. Codes may repeat, since aliases share
  // them.
  EXPECT_EQ(names.size(), PSX_NAME_TO_CODE.size());
  // With 69 different codes, the lowest 0 and the highest 68, there can be no gap between them.
  EXPECT_EQ(codes.size(), 69U);
  EXPECT_EQ(*codes.begin(), 0);
  EXPECT_EQ(*codes.rbegin(), 68);

  const struct {
    const char* name;
    std::optional<int> code;
  } aliases[] = {{"NAV/RAD", 48}, {"INIT", 57},           {"INITREF", 57},       {"DEP/ARR", 59},   {"+/-", 68},
                 {"M", 22},       {"BRT+", std::nullopt}, {"clr", std::nullopt}, {"", std::nullopt}};
  // "clr" finds nothing, so this lookup is case-sensitive. Names in lower case work in a key map
  // only because prepare_key_map deals with the case itself.
  for (const auto& a : aliases) EXPECT_EQ(psx_code_for_name(a.name), a.code) << a.name;
}

}  // namespace
}  // namespace larkspan::testing
