#include "core/error.h"

#include "core/text.h"

namespace larkspan {

Error::Error(std::string kind, std::string message)
    : kind_(std::move(kind)), message_(std::move(message)), text_(kind_ + ": " + message_) {}

std::string describe_error(const std::exception& error) {
  if (const auto* own = dynamic_cast<const Error*>(&error)) {
    return own->what();
  }
  return std::string("Error: ") + error.what();
}

bool is_not_open_error(const std::exception& error) {
  return to_lower(describe_error(error)).find("not open") != std::string::npos;
}

}  // namespace larkspan
