#pragma once

#include <string>

namespace larkspan {

// What the status log needs of the status window. The window implements it; tests use
// recorders.
class GuiApp {
 public:
  virtual ~GuiApp() = default;
  // Appends one message to the window's queue; any thread; never waits and never draws.
  virtual void add_log(const std::string& message) = 0;
};

}  // namespace larkspan
