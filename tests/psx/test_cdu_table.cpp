#include <gtest/gtest.h>

#include <string>

#include "core/runtime_config.h"
#include "psx/cdu_table.h"

namespace larkspan::testing {
namespace {

// The row of the active CDU follows the runtime state's letter, whichever way it was set.
TEST(CduTable, ActiveRowFollowsTheRuntimeLetter) {
  RuntimeConfig runtime;
  const struct {
    const char* set;
    const char* key_qh;
    int lights_qi;
    int blank_qi;
  } steps[] = {
      {nullptr, "Qh401", 86, 89}, {"c", "Qh402", 87, 90}, {"X", "Qh402", 87, 90},
      {"R", "Qh403", 88, 91},     {"l", "Qh401", 86, 89},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.set == nullptr ? std::string("default") : std::string(s.set));
    if (s.set != nullptr) runtime.set_active_cdu(s.set);
    const CduConfig& row = active_cdu_config(runtime);
    EXPECT_EQ(row.key_qh, s.key_qh);
    EXPECT_EQ(row.lights_qi, s.lights_qi);
    EXPECT_EQ(row.blank_qi, s.blank_qi);
    EXPECT_EQ(CDU_BLANK_QI_TO_CDU.at(s.blank_qi), runtime.get_active_cdu());
  }
}

}  // namespace
}  // namespace larkspan::testing
