/*
 * Changes one environment variable in the constructor and undoes that in the destructor, both
 * through the same helper, where an empty optional means removal.
 */
#include "support/scoped_environment.h"

#include <cstdlib>
#include <utility>

namespace larkspan::testing {

namespace {

void set_variable(const std::string& name, const std::optional<std::string>& value) {
#if defined(_WIN32)
  // An empty value removes the variable on Windows.
  _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
#endif
}

}  // namespace

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // Copied into a string before the change, since the pointer from getenv may not survive it. An
  // unset variable leaves previous_ empty, so the destructor removes it again.
  if (const char* current = std::getenv(name_.c_str())) previous_ = current;
  set_variable(name_, value);
}

ScopedEnvironment::~ScopedEnvironment() { set_variable(name_, previous_); }

}  // namespace larkspan::testing
