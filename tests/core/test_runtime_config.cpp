/*
 * Checks the state rules of RuntimeConfig: its defaults, the accepted CDU letters, the brightness
 * limits and the ATC mode derived from the FMC type. The letter and ATC tests run their tables in
 * order on one object, so a row's expected values can depend on the rows before it. Moving or
 * removing such a row can change what later rows must expect.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "core/runtime_config.h"

namespace larkspan::testing {
namespace {

TEST(RuntimeConfig, StartsWithDefaults) {
  const RuntimeConfig runtime;
  EXPECT_EQ(runtime.get_active_cdu(), "L");
  EXPECT_EQ(runtime.get_brightness_step(), 16);
  EXPECT_EQ(runtime.get_cdu_color(), "w");
  EXPECT_TRUE(runtime.is_lcd());
  EXPECT_TRUE(runtime.get_nextgen_fmc());
  EXPECT_EQ(runtime.get_cdu_atc_altn_user(), 1);
  EXPECT_EQ(runtime.get_cdu_atc_altn(), 1);
}

TEST(RuntimeConfig, ActiveCduAcceptsOnlyTheThreeLetters) {
  RuntimeConfig runtime;
  // Refused input leaves the last letter in place: after "c" is stored as "C", both "X" and ""
  // return false and "C" stays. Case is folded but blanks are not trimmed, so " l" is refused.
  const struct {
    const char* input;
    bool accepted;
    const char* active;
  } steps[] = {
      {"c", true, "C"}, {"X", false, "C"},  {"", false, "C"},   {"C", true, "C"},
      {"r", true, "R"}, {"RR", false, "R"}, {" l", false, "R"}, {"L", true, "L"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string("input '") + s.input + "'");
    EXPECT_EQ(runtime.set_active_cdu(s.input), s.accepted);
    EXPECT_EQ(runtime.get_active_cdu(), s.active);
  }
}

TEST(RuntimeConfig, BrightnessIsClamped) {
  RuntimeConfig runtime;
  // The extremes require clamping before the value is narrowed to int: LLONG_MAX cut to 32 bits
  // would be -1 and end up as 0 instead of 23.
  const struct {
    long long input;
    int stored;
  } cases[] = {{-5, 0}, {99, 23}, {0, 0}, {23, 23}, {7, 7}, {LLONG_MIN, 0}, {LLONG_MAX, 23}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(runtime.set_brightness_step(c.input), c.stored);
    EXPECT_EQ(runtime.get_brightness_step(), c.stored);
  }
}

// The user's ATC choice survives changes of the FMC; the mode in force follows it only on the
// next-generation FMC.
TEST(RuntimeConfig, AtcModeInForceFollowsFmc) {
  RuntimeConfig runtime;
  enum class Op { qi248, altn };
  // Step 4 stores the choice 1 while the older FMC keeps 0 in force; step 5 only switches the FMC,
  // and the stored 1 takes effect. The values 2 and -1 count as 0.
  const struct {
    Op op;
    long long a;  // nextgen flag or ATC mode value
    bool lcd;
    const char* color;
    int user;
    int in_force;
  } steps[] = {
      {Op::qi248, 0, true, "w", 1, 0},  {Op::qi248, 1, false, "g", 1, 1}, {Op::altn, 2, false, "g", 0, 0},
      {Op::qi248, 0, false, "g", 0, 0}, {Op::altn, 1, false, "g", 1, 0},  {Op::qi248, 1, true, "w", 1, 1},
      {Op::altn, 0, false, "w", 0, 0},  {Op::altn, -1, false, "w", 0, 0}, {Op::altn, 1, false, "w", 1, 1},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const auto& s = steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    if (s.op == Op::qi248) {
      runtime.set_from_qi248(s.a != 0, s.lcd);
      EXPECT_EQ(runtime.is_lcd(), s.lcd);
    } else {
      runtime.set_cdu_atc_altn(s.a);
    }
    EXPECT_EQ(runtime.get_cdu_color(), s.color);
    EXPECT_EQ(runtime.get_cdu_atc_altn_user(), s.user);
    EXPECT_EQ(runtime.get_cdu_atc_altn(), s.in_force);
    // The table has no column for the FMC flag, so this ties the flag's getter to the two ATC
    // modes.
    EXPECT_EQ(runtime.get_cdu_atc_altn(), runtime.get_nextgen_fmc() ? runtime.get_cdu_atc_altn_user() : 0);
  }
}

}  // namespace
}  // namespace larkspan::testing
