#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/settings.h"

namespace larkspan::testing {

// The first settings file's text with some of its key lines set: {"ACTIVE_CDU", "C"} turns
// "ACTIVE_CDU = L" into "ACTIVE_CDU = C". Lines end with "\n".
inline std::string template_with(const std::vector<std::pair<std::string, std::string>>& values) {
  std::string text = settings_template();
  for (const auto& [key, value] : values) {
    const std::size_t at = text.find("\n" + key + " =");
    if (at == std::string::npos) {
      ADD_FAILURE() << "no line " << key << " in the template";
      continue;
    }
    const std::size_t end = text.find('\n', at + 1);
    text.replace(at + 1, end - at - 1, key + (value.empty() ? " =" : " = " + value));
  }
  return text;
}

}  // namespace larkspan::testing
