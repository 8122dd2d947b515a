#pragma once

#include <optional>
#include <string>

namespace larkspan::testing {

// Sets (or with nullopt removes) one environment variable for the life of the object, then puts
// back what was there. Not for tests that run threads reading the environment meanwhile.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::optional<std::string>& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace larkspan::testing
