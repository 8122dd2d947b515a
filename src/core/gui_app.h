#pragma once

#include <memory>
#include <string>

namespace larkspan {

class PsxLink;

// What the bridge and the status log need of the status window. The window implements it;
// tests use recorders.
class GuiApp {
 public:
  virtual ~GuiApp() = default;
  // Appends one message to the window's queue; any thread; never waits and never draws.
  virtual void add_log(const std::string& message) = 0;
  // Hands the started PSX link to the window (bridge thread, once).
  virtual void set_psx_sender(std::shared_ptr<PsxLink> link) = 0;
};

}  // namespace larkspan
