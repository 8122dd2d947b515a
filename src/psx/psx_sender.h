#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/bridge_ports.h"
#include "core/clock.h"
#include "core/runtime_config.h"

namespace larkspan {

// The TCP client of the simulator: connection and key transmission, variable intake and
// scratchpad commands, screen frame composition with the brightness bar and about overlay.
// Every pause and timer of the link (pacing, retry waits, the CLR hold, the frame and bar
// timers) runs on `clock`.
// (Members beyond the public interface are this class's own.)
class PsxSender final : public PsxLink {
 public:
  // `context` names the unit in the client name line and saves the ATC key mode. A
  // `send_buffer_bytes` above 0 sets the send buffer of the link's connections (0: the system's
  // default).
  PsxSender(std::string host, long long port, std::shared_ptr<CduDisplay> pfp_display,
            std::shared_ptr<CduLights> pfp_leds, double min_interval_s, RuntimeConfig& runtime, PsxLinkContext context,
            const Clock& clock, int send_buffer_bytes = 0);
  // Stops the link if that has not happened yet.
  ~PsxSender() override;
  PsxSender(const PsxSender&) = delete;
  PsxSender& operator=(const PsxSender&) = delete;

  // PsxLink
  void start() override;
  void stop() override;
  void send_code(int code) override;
  void send_codes(const std::vector<int>& codes) override;
  void show_brightness_overlay(int step) override;
  bool set_active_cdu(const std::string& cdu) override;
  void show_about_overlay() override;
  void hide_about_overlay() override;

  // True while the link has a connection that is set up (its client name line written).
  bool connected() const;
  // Writes one raw line at once on the caller's thread; false without a connection or when
  // the write failed (the connection is then closed).
  bool send_raw_psx_line(const std::string& line);
  // Sets and saves the ATC key mode from "ATC" or "ALTN"; false for anything else.
  bool set_atc_key_mode(const std::string& mode);

  // Splits received bytes into lines, decodes each as UTF-8 (anything invalid becoming U+FFFD)
  // and acts on it. The receive thread is its only caller in the program; it is public so that
  // tests and benchmarks can feed text without a socket.
  void _handle_psx_text(std::string_view bytes);
  // Bytes of memory that the receive buffer holds; for tests, which feed it as above.
  std::size_t _rx_buffer_capacity() const;

 private:
  class Impl;
  struct Worker;

  std::shared_ptr<Impl> impl_;
  std::unique_ptr<Worker> tx_thread_;
  std::unique_ptr<Worker> rx_thread_;
  std::atomic<bool> started_{false};
  std::atomic<bool> stopped_{false};
};

}  // namespace larkspan
