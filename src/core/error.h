#pragma once

#include <exception>
#include <string>

namespace larkspan {

// Error kinds used across the program. A failure is shown as "{kind}: {message}".
inline constexpr const char* ERROR_KIND_IO = "IOError";
inline constexpr const char* ERROR_KIND_OS = "OSError";
inline constexpr const char* ERROR_KIND_VALUE = "ValueError";
inline constexpr const char* ERROR_KIND_TIMEOUT = "TimeoutError";
inline constexpr const char* ERROR_KIND_CONFIG = "ConfigError";
inline constexpr const char* ERROR_KIND_FONT = "FontError";
inline constexpr const char* ERROR_KIND_HID = "HidError";

// A failure that carries a kind and a message.
class Error : public std::exception {
 public:
  Error(std::string kind, std::string message);

  const std::string& kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  // "{kind}: {message}".
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string kind_;
  std::string message_;
  std::string text_;
};

// The kind followed by the message, for any exception: "{kind}: {message}". Exceptions
// that are not an Error show as "Error: {what}".
std::string describe_error(const std::exception& error);

// True when the error's message contains "not open", ignoring case: the closed unit.
bool is_not_open_error(const std::exception& error);

}  // namespace larkspan
