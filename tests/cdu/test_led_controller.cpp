/*
 * Runs a PfpLedController against a recording VirtualUnit and checks the exact messages it writes,
 * their order and what it logs. Most tests build the controller through the fixture's make(), call
 * start(), clear the recorded writes, trigger one operation and read the result back as pairs of
 * light type and value. The brightness step lives in the RuntimeConfig shared with the controller,
 * while the on/off state of the five indicator lights is remembered by the controller, so earlier
 * calls decide which messages a mask still causes. ScriptedDevice stands in where a test needs
 * chosen write results or a thrown error. The last two tests cover the HID lock and two threads
 * calling the same controller.
 */
#include "cdu/led_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/error.h"
#include "support/log_recorder.h"
#include "support/virtual_unit.h"

namespace larkspan {
namespace {

using testing::LogRecorder;
using testing::ScopedDebug;
using testing::VirtualUnit;
using Bytes = std::vector<std::uint8_t>;
using Light = std::pair<int, int>;  // (light type, value)

Bytes hex(const std::string& text) {
  // Extraction skips white space and fails at the end of the text, which ends the loop; empty text
  // gives an empty vector. A token that is not hex makes std::stoi throw, so a mistyped fixture
  // ends the test.
  std::istringstream in(text);
  Bytes out;
  std::string byte;
  while (in >> byte) out.push_back(static_cast<std::uint8_t>(std::stoi(byte, nullptr, 16)));
  return out;
}

// Checks that each report is a light-control message to `dest` and returns its type and value.
std::vector<Light> lights_of(const std::vector<Bytes>& reports, DestId dest = PFP_DEST_DEFAULT) {
  std::vector<Light> out;
  for (const auto& report : reports) {
    EXPECT_EQ(report.size(), 14u);
    // EXPECT_EQ records a failure but goes on, so a report of another length has to be left out
    // here before bytes 0 to 13 are read. The result is then shorter than the list of reports.
    if (report.size() != 14u) continue;
    const Bytes frame{report[0], report[1], report[2], report[3], report[4], report[5], report[6]};
    EXPECT_EQ(frame, (Bytes{0x02, dest[0], dest[1], 0x00, 0x00, 0x03, 0x49}));
    // Bytes 9 to 13 are the zero tail after type (byte 7) and value (byte 8).
    EXPECT_EQ(Bytes(report.begin() + 9, report.end()), Bytes(5, 0x00));
    out.emplace_back(report[7], report[8]);
  }
  return out;
}

// Light types as byte 7 of a message carries them. SCREEN and KEY take a brightness value; the
// other five take 0 or 1.
constexpr int KEY = 0;
constexpr int SCREEN = 1;
constexpr int DSPY = 3;
constexpr int FAIL = 4;
constexpr int MSG = 5;
constexpr int OFST = 6;
constexpr int EXEC = 7;

// The order in which start() and force_blackout() switch the lights off. Bitmasks use another
// order, with EXEC first, so this list does not fit their expectations.
const std::vector<Light> ALL_OFF{{DSPY, 0}, {FAIL, 0}, {MSG, 0}, {OFST, 0}, {EXEC, 0}};

// A handle whose write results are scripted, or that throws a given error on every write.
class ScriptedDevice final : public HidDevice {
 public:
  std::vector<std::uint8_t> read(std::size_t) override { return {}; }
  int write(std::span<const std::uint8_t> report) override {
    std::lock_guard guard(mutex);
    // Recorded before the throw and before the result is chosen, so `writes` lists attempts,
    // including those that fail.
    writes.emplace_back(report.begin(), report.end());
    if (error) throw *error;
    // This write is already in `writes`, so write number n takes results[n - 1]. Once the script
    // runs out, a write reports its full length: with results {0, 14}, the third light message
    // returns 14.
    if (writes.size() <= results.size()) return results[writes.size() - 1];
    return static_cast<int>(report.size());
  }
  void set_nonblocking() override {}
  void close() override {}

  std::mutex mutex;
  std::vector<int> results;
  std::optional<Error> error;
  std::vector<Bytes> writes;
};

class LedControllerTest : public ::testing::Test {
 protected:
  // Replaces the fixture's controller, so a reference from an earlier make() is dangling
  // afterwards. It uses the current `unit`; a test that wants a fresh unit must assign it first.
  PfpLedController& make(int step = 16, DestId dest = PFP_DEST_DEFAULT) {
    runtime.set_brightness_step(step);
    controller = std::make_unique<PfpLedController>(unit, hid_lock, dest, runtime);
    return *controller;
  }
  // Reads and clears in one go, so the next call sees just the messages written since.
  std::vector<Light> take_lights(DestId dest = PFP_DEST_DEFAULT) {
    auto out = lights_of(unit->written(), dest);
    unit->clear_written();
    return out;
  }

  std::shared_ptr<VirtualUnit> unit = std::make_shared<VirtualUnit>();
  std::shared_ptr<std::mutex> hid_lock = std::make_shared<std::mutex>();
  RuntimeConfig runtime;
  // Declared last so that it is destroyed first, while the RuntimeConfig it works on still exists.
  std::unique_ptr<PfpLedController> controller;
};

TEST(BrightnessValue, FollowsTheStepTableAndClamps) {
  // The values run evenly from 10 to 255 over 23 intervals, rounded to the nearest integer: step 9
  // gives 10 + 245 * 9 / 23 = 105.87, so 106, and step 16 gives 180.43, so 180.
  const int expected[24] = {10,  21,  31,  42,  53,  63,  74,  85,  95,  106, 117, 127,
                            138, 148, 159, 170, 180, 191, 202, 212, 223, 234, 244, 255};
  for (int step = 0; step < 24; ++step) EXPECT_EQ(brightness_value_from_step(step), expected[step]) << step;
  EXPECT_EQ(brightness_value_from_step(-1), 10);
  // Shows that clamping comes before any narrowing to int. Cut to 32 bits, -1000000000000 would
  // become 727379968 and yield 255 instead of 10.
  EXPECT_EQ(brightness_value_from_step(-1000000000000LL), 10);
  EXPECT_EQ(brightness_value_from_step(24), 255);
  EXPECT_EQ(brightness_value_from_step(1000000000000LL), 255);
}

TEST_F(LedControllerTest, MessagesAreByteExact) {
  auto& leds = make();
  leds.start();
  // Stops the test here if messages are missing, since the next lines index the first two.
  ASSERT_GE(unit->written().size(), 2u);
  // Step 16 is value 180, hex B4. The screen (type 01) goes out before the keys (type 00).
  EXPECT_EQ(unit->written()[0], hex("02 33 BB 00 00 03 49 01 B4 00 00 00 00 00"));
  EXPECT_EQ(unit->written()[1], hex("02 33 BB 00 00 03 49 00 B4 00 00 00 00 00"));

  unit->clear_written();
  // Bit 0x0002 is DSPY, type 3. One message is enough because start() has already recorded the
  // other four lights as off.
  leds.apply_psx_cdu_lights_bitmask(0x0002);
  EXPECT_EQ(unit->written(), std::vector<Bytes>{hex("02 33 BB 00 00 03 49 03 01 00 00 00 00 00")});

  // Type and value are taken modulo 256; the write's count comes back.
  unit->clear_written();
  // 258 leaves 2 and -1 leaves 255, hence the bytes 02 FF.
  EXPECT_EQ(leds._write_light_control_message(258, -1), 14);
  EXPECT_EQ(unit->written(), std::vector<Bytes>{hex("02 33 BB 00 00 03 49 02 FF 00 00 00 00 00")});
  unit->fail_writes();
  // A failed write comes back as its count here, not as an exception; callers such as the
  // keepalive turn it into an error.
  EXPECT_EQ(leds._write_light_control_message(SCREEN, 10), 0);
}

TEST_F(LedControllerTest, AnotherDestinationBeginsEveryMessage) {
  auto& leds = make(16, DestId{0x12, 0x34});
  leds.start();
  leds.apply_psx_cdu_lights_bitmask(0x2000);
  const auto written = unit->written();
  // Seven messages from start(), two backlights and five lights off, plus five from the all-lights
  // bit.
  ASSERT_EQ(written.size(), 12u);
  EXPECT_EQ(written[0], hex("02 12 34 00 00 03 49 01 B4 00 00 00 00 00"));
  EXPECT_EQ(lights_of(written, DestId{0x12, 0x34}).size(), 12u);
}

TEST_F(LedControllerTest, StartLightsTheStoredStepAndSwitchesEveryLightOff) {
  LogRecorder recorder;
  ScopedDebug debug(true);
  auto& leds = make(5);
  runtime.set_brightness_step(9);  // the step is the runtime state's, also when it changed since
  EXPECT_TRUE(unit->written().empty()) << "construction sends nothing";

  leds.start();

  // 106 belongs to step 9; the step 5 given to make() would show as 63.
  std::vector<Light> expected{{SCREEN, 106}, {KEY, 106}};
  expected.insert(expected.end(), ALL_OFF.begin(), ALL_OFF.end());
  EXPECT_EQ(take_lights(), expected);
  // The log counts steps from 1, so stored step 9 reads as 10/24.
  EXPECT_EQ(recorder.messages(), (std::vector<std::string>{
                                     "[PFP LED] direct HID connected",
                                     "[PFP BRT] screen/key backlight step 10/24 value=106",
                                     "[PFP LED] DSPY OFF",
                                     "[PFP LED] FAIL OFF",
                                     "[PFP LED] MSG OFF",
                                     "[PFP LED] OFST OFF",
                                     "[PFP LED] EXEC OFF",
                                 }));
  EXPECT_EQ(leds.get_screen_brightness_step(), 9);
  EXPECT_EQ(runtime.get_brightness_step(), 9);
}

TEST_F(LedControllerTest, BitmasksLightOnlyWhatChanges) {
  struct Case {
    const char* name;
    // Without start() the controller has no recorded light states, so even a zero mask has to
    // write all five lights.
    bool started;
    std::vector<long long> earlier;  // masks applied before the one under test
    long long mask;
    std::vector<Light> expected;
  };
  // Bits 0x01, 0x02, 0x04, 0x08 and 0x10 stand for EXEC, DSPY, FAIL, MSG and OFST, and changes go
  // out in that order. After 0x001F, mask 0x0003 keeps EXEC and DSPY lit and so sends three offs.
  // Bit 0x2000 lights all five whatever the low bits say.
  const std::vector<Case> cases = {
      {"all-lights bit", true, {}, 0x2000, {{EXEC, 1}, {DSPY, 1}, {FAIL, 1}, {MSG, 1}, {OFST, 1}}},
      {"all-lights bit with EXEC", true, {}, 0x2001, {{EXEC, 1}, {DSPY, 1}, {FAIL, 1}, {MSG, 1}, {OFST, 1}}},
      {"EXEC and DSPY", true, {}, 0x0003, {{EXEC, 1}, {DSPY, 1}}},
      {"FAIL, MSG, OFST", true, {}, 0x001C, {{FAIL, 1}, {MSG, 1}, {OFST, 1}}},
      {"EXEC and DSPY after all five", true, {0x001F}, 0x0003, {{FAIL, 0}, {MSG, 0}, {OFST, 0}}},
      {"the same mask twice", true, {0x0003}, 0x0003, {}},
      {"zero after start", true, {}, 0x0000, {}},
      {"other bits are ignored", true, {}, 0x4000 | 0x1000 | 0x0040 | 0x0020, {}},
      {"all off after all-lights", true, {0x2000}, 0x0000, {{EXEC, 0}, {DSPY, 0}, {FAIL, 0}, {MSG, 0}, {OFST, 0}}},
      {"zero before start writes every light once",
       false,
       {},
       0x0000,
       {{EXEC, 0}, {DSPY, 0}, {FAIL, 0}, {MSG, 0}, {OFST, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before make(), which hands the current unit to the new controller.
    unit = std::make_shared<VirtualUnit>();
    auto& leds = make();
    if (c.started) leds.start();
    for (long long mask : c.earlier) leds.apply_psx_cdu_lights_bitmask(mask);
    unit->clear_written();

    leds.apply_psx_cdu_lights_bitmask(c.mask);
    EXPECT_EQ(take_lights(), c.expected);
  }
}

TEST_F(LedControllerTest, LightChangesAreLogged) {
  auto& leds = make();
  leds.start();
  // Set up after start() so that its messages stay out of the list. The second mask, 0x0002, drops
  // only bit 0x0001, hence a single EXEC OFF and nothing for DSPY.
  LogRecorder recorder;
  ScopedDebug debug(true);
  leds.apply_psx_cdu_lights_bitmask(0x0003);
  leds.apply_psx_cdu_lights_bitmask(0x0002);
  EXPECT_EQ(recorder.messages(),
            (std::vector<std::string>{"[PFP LED] EXEC ON", "[PFP LED] DSPY ON", "[PFP LED] EXEC OFF"}));
}

TEST_F(LedControllerTest, BrightnessStepsStopAtTheLimits) {
  LogRecorder recorder;
  ScopedDebug debug(true);

  auto& top = make(23);
  top.start();
  unit->clear_written();
  recorder.clear();
  // Already at 23, the highest step: the value cannot change, so nothing is written or logged.
  top.change_screen_brightness_step(+1);
  EXPECT_TRUE(unit->written().empty());
  EXPECT_TRUE(recorder.messages().empty());
  EXPECT_EQ(top.get_screen_brightness_step(), 23);

  top.change_screen_brightness_step(-1);
  EXPECT_EQ(take_lights(), (std::vector<Light>{{SCREEN, 244}, {KEY, 244}}));
  EXPECT_EQ(runtime.get_brightness_step(), 22) << "every change is stored in the runtime state";
  recorder.clear();
  top.change_screen_brightness_step(+1);
  EXPECT_EQ(take_lights(), (std::vector<Light>{{SCREEN, 255}, {KEY, 255}}));
  EXPECT_EQ(recorder.messages(), std::vector<std::string>{"[PFP BRT] screen/key backlight step 24/24 value=255"});
  EXPECT_EQ(runtime.get_brightness_step(), 23);

  // This destroys the controller behind `top`, which must not be used from here on, and sets the
  // shared step to 1.
  auto& bottom = make(1);
  bottom.start();
  unit->clear_written();
  bottom.change_screen_brightness_step(-1);
  EXPECT_EQ(take_lights(), (std::vector<Light>{{SCREEN, 10}, {KEY, 10}}));
  EXPECT_EQ(bottom.get_screen_brightness_step(), 0);
  EXPECT_EQ(runtime.get_brightness_step(), 0);
  recorder.clear();
  bottom.change_screen_brightness_step(-1);
  EXPECT_TRUE(unit->written().empty());
  EXPECT_TRUE(recorder.messages().empty());
}

TEST_F(LedControllerTest, KeepaliveResendsTheStepAndChangesNothing) {
  auto& leds = make(16);
  leds.start();
  unit->clear_written();
  // Changed behind the controller's back: the keepalive has to read the step anew and send 31, not
  // the 180 of step 16.
  runtime.set_brightness_step(2);
  LogRecorder recorder;
  ScopedDebug debug(true);

  leds.refresh_screen_brightness_keepalive();
  EXPECT_EQ(take_lights(), (std::vector<Light>{{SCREEN, 31}, {KEY, 31}})) << "the step is kept in one place";
  EXPECT_TRUE(recorder.messages().empty());
  EXPECT_EQ(runtime.get_brightness_step(), 2);
  EXPECT_EQ(leds.get_screen_brightness_step(), 2);
}

TEST_F(LedControllerTest, KeepaliveFailsWhenEitherWriteFailsAfterTryingBoth) {
  // Either write failing alone, then both with a negative result. Negative counts as failure too,
  // with the same "0 bytes" message.
  for (const std::vector<int>& results : {std::vector<int>{0, 14}, std::vector<int>{14, 0}, std::vector<int>{-1, -1}}) {
    SCOPED_TRACE(::testing::PrintToString(results));
    auto device = std::make_shared<ScriptedDevice>();
    // make() has not run in this test yet, so the 180 expected below comes from the step a fresh
    // RuntimeConfig holds, 16.
    PfpLedController leds(device, hid_lock, PFP_DEST_DEFAULT, runtime);
    device->results = results;
    try {
      leds.refresh_screen_brightness_keepalive();
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      EXPECT_EQ(error.kind(), ErrorKind::Io);
      EXPECT_EQ(error.message(), "HID brightness keepalive write returned 0 bytes");
    }
    EXPECT_EQ(lights_of(device->writes), (std::vector<Light>{{SCREEN, 180}, {KEY, 180}}));
  }

  // The virtual unit's first write reports 0 bytes: the key backlight still goes out.
  auto& leds = make(16);
  // The failed screen write is not among the unit's recorded reports, so only the key message
  // shows up, which proves that the second write was still tried.
  unit->fail_next_writes(1);
  EXPECT_THROW(leds.refresh_screen_brightness_keepalive(), Error);
  EXPECT_EQ(take_lights(), (std::vector<Light>{{KEY, 180}}));

  // A closed unit: the "not open" error reaches the caller.
  unit->close();
  try {
    leds.refresh_screen_brightness_keepalive();
    ADD_FAILURE() << "no error";
  } catch (const std::exception& error) {
    EXPECT_TRUE(is_not_open_error(error)) << error.what();
  }
}

TEST_F(LedControllerTest, BlackoutDarkensEverythingButKeepsTheStep) {
  auto& leds = make(16);
  leds.start();
  leds.apply_psx_cdu_lights_bitmask(0x2000);
  unit->clear_written();

  leds.force_blackout();
  // The keys go dark before the screen, the reverse of the order in start() and the keepalive.
  std::vector<Light> expected{{KEY, 0}, {SCREEN, 0}};
  expected.insert(expected.end(), ALL_OFF.begin(), ALL_OFF.end());
  EXPECT_EQ(take_lights(), expected);
  EXPECT_EQ(leds.get_screen_brightness_step(), 16);
  EXPECT_EQ(runtime.get_brightness_step(), 16);

  leds.apply_psx_cdu_lights_bitmask(0x0000);
  EXPECT_TRUE(unit->written().empty()) << "the lights are recorded as off";

  // The blackout wrote 0 to both backlights but left the step at 16, so a keepalive after it
  // lights them again.
  leds.refresh_screen_brightness_keepalive();
  EXPECT_EQ(take_lights(), (std::vector<Light>{{SCREEN, 180}, {KEY, 180}}));

  leds.apply_psx_cdu_lights_bitmask(0x0001);
  EXPECT_EQ(take_lights(), (std::vector<Light>{{EXEC, 1}}));
}

TEST_F(LedControllerTest, StopDarkensAndSwallowsItsErrors) {
  // Debug logging is not switched on here, so the lines start() writes in debug mode do not
  // appear. The shutdown error at the end is expected all the same: it does not depend on debug
  // mode.
  LogRecorder recorder;
  auto& leds = make(16);
  leds.start();
  unit->clear_written();

  leds.stop();
  // Two backlights and five lights, the same count as a blackout.
  EXPECT_EQ(take_lights().size(), 7u);

  // Writes that report 0 bytes are not errors here.
  unit->fail_writes();
  EXPECT_NO_THROW(leds.stop());

  // A closed unit: silent.
  unit->close();
  EXPECT_NO_THROW(leds.stop());
  EXPECT_TRUE(recorder.messages().empty());

  // Any other failure is logged with its kind.
  auto device = std::make_shared<ScriptedDevice>();
  device->error = Error(ErrorKind::Io, "write failed: broken pipe");
  PfpLedController failing(device, hid_lock, PFP_DEST_DEFAULT, runtime);
  EXPECT_NO_THROW(failing.stop());
  EXPECT_EQ(recorder.messages(),
            std::vector<std::string>{"[PFP LED] shutdown error: IOError: write failed: broken pipe"});

  // A failure inside force_blackout goes to its caller.
  EXPECT_THROW(failing.force_blackout(), Error);
}

TEST_F(LedControllerTest, WritesWaitForTheSharedHidLock) {
  auto& leds = make();
  leds.start();
  unit->clear_written();

  // The same mutex that make() passed to the controller, held here as another user of the HID
  // device would hold it.
  std::unique_lock held(*hid_lock);
  std::thread receiver([&] { leds.apply_psx_cdu_lights_bitmask(0x0001); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Has to be EXPECT: a failing ASSERT would return while `receiver` is still joinable, and
  // destroying such a thread ends the program.
  EXPECT_EQ(unit->written_count(), 0u) << "a light went out while the HID lock was held elsewhere";
  // Must come before the join, or the receiver would wait for the lock while this thread waits for
  // the receiver.
  held.unlock();
  receiver.join();
  EXPECT_EQ(take_lights(), (std::vector<Light>{{EXEC, 1}}));

  // Without a lock of its own passed in, the controller makes one.
  PfpLedController own(unit, nullptr, PFP_DEST_DEFAULT, runtime);
  own.apply_psx_cdu_lights_bitmask(0x0002);
  // `own` was never started, so its first mask writes all five lights, although only DSPY is lit.
  EXPECT_EQ(unit->written_count(), 5u);
}

TEST_F(LedControllerTest, OperationsFromTwoThreadsNeverInterleave) {
  auto& leds = make(12);
  leds.start();
  unit->clear_written();

  // Giving the processor away inside every write invites the other thread in between.
  unit->set_write_observer([](const Bytes&) { std::this_thread::yield(); });
  constexpr int rounds = 2000;
  // Both threads start together. A mutex and a condition variable, not std::latch: libstdc++'s
  // atomic wait, which std::latch uses, now and then never wakes under Wine (mingw builds).
  std::mutex gate_lock;
  // The second thread to arrive wakes the first and passes its own wait at once, as the predicate
  // already holds. The predicate also covers spurious wakeups.
  std::condition_variable gate_open;
  int arrived = 0;
  const auto arrive_and_wait = [&] {
    std::unique_lock lock(gate_lock);
    if (++arrived == 2) gate_open.notify_all();
    gate_open.wait(lock, [&] { return arrived == 2; });
  };
  std::thread keys([&] {
    arrive_and_wait();
    for (int i = 0; i < rounds; ++i) {
      // The step swings between 12 and 13, away from both limits, so every change really writes
      // its two messages. An even number of rounds brings it back to 12.
      leds.change_screen_brightness_step(i % 2 == 0 ? +1 : -1);
      leds.refresh_screen_brightness_keepalive();
    }
  });
  std::thread receiver([&] {
    arrive_and_wait();
    // Alternating between all on and all off changes all five lights each time, beginning from the
    // off state start() left. A repeated mask would write nothing and upset the count.
    for (int i = 0; i < rounds; ++i) leds.apply_psx_cdu_lights_bitmask(i % 2 == 0 ? 0x001F : 0x0000);
  });
  keys.join();
  receiver.join();

  // Each screen backlight message is followed at once by the key backlight with the same value,
  // and every light mask comes out as one run of five messages.
  const auto lights = take_lights();
  // Per round, two messages from the step change, two from the keepalive and five from the mask:
  // 2000 * 9 = 18000 in all.
  ASSERT_EQ(lights.size(), rounds * 4u + rounds * 5u);
  int broken = 0;
  // Walks the messages group by group: SCREEN opens a pair, anything else a run of five. A key
  // message that slipped into a run is caught by its value, 138 or 148, against the 0 or 1 of the
  // lights. After a break the groups may stay shifted, so `broken` tells whether something
  // interleaved, not how often.
  for (std::size_t i = 0; i < lights.size();) {
    if (lights[i].first == SCREEN) {
      if (i + 1 >= lights.size() || lights[i + 1] != Light{KEY, lights[i].second}) ++broken;
      i += 2;
    } else {
      for (std::size_t k = 1; k < 5; ++k) {
        if (i + k >= lights.size() || lights[i + k].first == SCREEN || lights[i + k].second != lights[i].second) {
          ++broken;
        }
      }
      i += 5;
    }
  }
  EXPECT_EQ(broken, 0);
  EXPECT_EQ(leds.get_screen_brightness_step(), 12);
}

}  // namespace
}  // namespace larkspan
