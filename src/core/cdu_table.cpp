/*
 * Finds a CDU's row by its exact letter, throwing when none matches, and maps the letters to Qi
 * numbers and back.
 */
#include "core/cdu_table.h"

#include <stdexcept>

namespace larkspan {

const CduConfig& cdu_config(std::string_view letter) {
  for (const auto& row : CDU_CONFIGS) {
    if (row.letter == letter) return row;
  }
  throw std::invalid_argument("unknown CDU letter");
}

const std::map<std::string, int> CDU_BLANK_QI{{"L", 89}, {"C", 90}, {"R", 91}};
const std::map<int, std::string> CDU_BLANK_QI_TO_CDU{{89, "L"}, {90, "C"}, {91, "R"}};

}  // namespace larkspan
