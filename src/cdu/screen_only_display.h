#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/bridge_ports.h"
#include "core/clock.h"
#include "core/runtime_config.h"
#include "core/screen_page.h"

namespace larkspan {

// A display without a unit: it composes every page as the unit's display sender does (frames,
// welcome screens, the link-state row, blank screens) and hands each to its listener alone, so
// that the window's screen view shows what a unit would. Nothing is written anywhere else.
class ScreenOnlyDisplay final : public CduDisplay {
 public:
  ScreenOnlyDisplay(ScreenListener listener, RuntimeConfig& runtime, const Clock& clock);

  void start() override;
  void show_welcome_screen(const std::string& version, double seconds) override;
  void show_welcome_screen_with_status(const std::string& version, const std::string& status, char color) override;
  void force_blank_display() override;
  void stop() override;
  void send_lines(const std::vector<std::string>& lines,
                  const std::optional<std::vector<std::string>>& color_lines) override;

 private:
  void show(const std::vector<DisplayCell>& cells);

  const ScreenListener listener_;
  RuntimeConfig& runtime_;
  const Clock& clock_;
  std::mutex mutex_;  // one page at a time, in order
  std::atomic<bool> started_{false};
};

}  // namespace larkspan
