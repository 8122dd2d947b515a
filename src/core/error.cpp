/*
 * Builds the "{kind}: {message}" texts for failures and recognises the program's own exception
 * types at run time, so callers can handle any std::exception.
 */
#include "core/error.h"

namespace larkspan {

std::string_view error_kind_name(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::Io:
      return "IOError";
    case ErrorKind::Os:
      return "OSError";
    case ErrorKind::Value:
      return "ValueError";
    case ErrorKind::Timeout:
      return "TimeoutError";
    case ErrorKind::Config:
      return "ConfigError";
    case ErrorKind::Font:
      return "FontError";
  }
  // Reached only by a value outside the enumerators.
  return "Error";
}

// The parameter is moved from, so text_ reads the members; this relies on text_ being declared
// after them.
Error::Error(ErrorKind kind, std::string message)
    : kind_(kind), message_(std::move(message)), text_(std::string(error_kind_name(kind_)) + ": " + message_) {}

std::string describe_error(const std::exception& error) {
  if (const auto* own = dynamic_cast<const Error*>(&error)) {
    // what() already begins with the kind, so no prefix is added.
    return own->what();
  }
  return std::string("Error: ") + error.what();
}

DeviceNotOpenError::DeviceNotOpenError() : Error(ErrorKind::Value, "HID device is not open") {}

bool is_not_open_error(const std::exception& error) {
  return dynamic_cast<const DeviceNotOpenError*>(&error) != nullptr;
}

}  // namespace larkspan
