#include "core/settings.h"

#include "core/text.h"

namespace larkspan {

int atc_key_value_to_altn(std::optional<std::string_view> value) {
  if (!value) return 0;
  return to_upper(trim(*value)) == "ALTN" ? 1 : 0;
}

std::string atc_altn_to_ini_value(long long flag) { return flag == 1 ? "ALTN" : "ATC"; }

}  // namespace larkspan
