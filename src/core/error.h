#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace larkspan {

// Error kinds used across the program. A failure is shown as "{kind}: {message}", the kind by
// its name: IOError, OSError, ValueError, TimeoutError, ConfigError, FontError.
enum class ErrorKind : std::uint8_t { Io, Os, Value, Timeout, Config, Font };

// The name a kind is shown with.
std::string_view error_kind_name(ErrorKind kind) noexcept;

// A failure that carries a kind and a message.
class Error : public std::exception {
 public:
  Error(ErrorKind kind, std::string message);

  ErrorKind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  // "{kind}: {message}".
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  ErrorKind kind_;
  std::string message_;
  std::string text_;
};

// The kind followed by the message, for any exception: "{kind}: {message}". Exceptions
// that are not an Error show as "Error: {what}".
std::string describe_error(const std::exception& error);

// What every read or write on a unit handle throws once the handle is closed: a ValueError,
// "HID device is not open". Shutdown steps that meet it pass over it quietly.
class DeviceNotOpenError final : public Error {
 public:
  DeviceNotOpenError();
};

// True for a DeviceNotOpenError: the closed unit.
bool is_not_open_error(const std::exception& error);

}  // namespace larkspan
