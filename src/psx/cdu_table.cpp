/*
 * Finds CDU_CONFIGS rows by letter, and inverts their blank_qi column into a map once, during
 * static initialization.
 */
#include "psx/cdu_table.h"

#include <stdexcept>

namespace larkspan {

const CduConfig& cdu_config(std::string_view letter) {
  for (const auto& row : CDU_CONFIGS) {
    if (row.letter == letter) return row;
  }
  // Matching is exact, so "l" ends here.
  throw std::invalid_argument("unknown CDU letter");
}

const std::map<int, std::string> CDU_BLANK_QI_TO_CDU = [] {
  std::map<int, std::string> inverse;
  for (const auto& row : CDU_CONFIGS) inverse.emplace(row.blank_qi, std::string(row.letter));
  return inverse;
}();

}  // namespace larkspan
