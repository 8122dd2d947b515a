#pragma once

// The state and the operations of PsxSender. The link's threads hold this object through a
// shared pointer, so a thread that outlives PsxSender::stop() never touches freed memory.

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bridge_ports.h"
#include "core/clock.h"
#include "core/event.h"
#include "core/key_decoder.h"
#include "core/runtime_config.h"
#include "psx/cdu_table.h"
#include "psx/one_shot_timer.h"
#include "psx/psx_sender.h"
#include "psx/serial_worker.h"
#include "psx/tcp_connection.h"

namespace larkspan {

inline constexpr double CDU_COMMAND_CLEAR_HOLD_SECONDS = 1.0;
inline constexpr double BRIGHTNESS_OVERLAY_SECONDS = 2.2;
inline constexpr int PSX_KEY_RELEASE = -1;
inline constexpr std::size_t PSX_READ_SIZE = 4096;
// The longest received line handled, in bytes as received; a longer one is discarded up to its
// LF.
inline constexpr std::size_t PSX_MAX_LINE_BYTES = std::size_t{64} * 1024;
// Of a flood of discarded lines the first is logged, then at most one summary in this time.
inline constexpr double PSX_DISCARD_LOG_SECONDS = 1.0;
// A connection that ends sooner than this after it was made, however it ends, is followed by
// the retry wait before the next attempt.
inline constexpr double PSX_SHORT_CONNECTION_SECONDS = 1.0;
// The link state on the unit's bottom row, in amber.
inline constexpr const char* LINK_STATE_WAITING_TEXT = "WAITING FOR PSX";
inline constexpr const char* LINK_STATE_LOST_TEXT = "PSX LINK LOST";
inline constexpr char LINK_STATE_COLOR = 'a';

// Where the connection stands, as the unit shows it: Connecting until the first attempt has
// failed (nothing shown, so a simulator that is there at start adds no drawing), then Waiting
// until the first connection; Lost after a connection has ended, until the next one.
enum class LinkState { Connecting, Waiting, Up, Lost };

// The transmit queue: first in, first out, without bound. An absent entry is the end marker,
// which no key code can be mistaken for.
class TransmitQueue {
 public:
  void push(std::optional<int> entry);
  void push_all(const std::vector<int>& codes);
  // Waits without limit for the next entry.
  std::optional<int> pop();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::optional<int>> entries_;
};

class PsxSender::Impl : public std::enable_shared_from_this<PsxSender::Impl> {
 public:
  Impl(std::string host, long long port, std::shared_ptr<CduDisplay> pfp_display, std::shared_ptr<CduLights> pfp_leds,
       double min_interval_s, RuntimeConfig& runtime, PsxLinkContext context, const Clock& clock,
       int send_buffer_bytes);

  // Connection and key transmission.
  const std::string host;
  const long long port;
  const std::shared_ptr<CduDisplay> pfp_display;
  const std::shared_ptr<CduLights> pfp_leds;
  const double min_interval;
  RuntimeConfig& runtime;
  const PsxLinkContext context;
  const Clock& clock;
  const int send_buffer_bytes;  // of each connection; 0: the system's default
  // "{host}:{port}".
  std::string address() const;

  TransmitQueue q;
  Event stop_evt;
  std::mutex connect_lock;  // taken before sock_lock
  std::mutex sock_lock;
  std::shared_ptr<TcpConnection> sock;
  // Under sock_lock: when `sock` was made, and the monotonic time before which _connect makes
  // no new connection.
  double sock_made_at = 0;
  double next_connect_at = 0;
  // Owned by the transmit thread.
  double last_send = 0;
  unsigned long long tx_count = 0;

  // How a failed connection was ended: by another thread (or stop()) before this one, by this
  // one, or by this one sooner than PSX_SHORT_CONNECTION_SECONDS after it was made.
  enum class Ended { Elsewhere, Here, HereAtOnce };

  void _tx_loop();
  void _rx_drain();
  bool _connect();
  // Closes and forgets the current connection.
  void _close();
  // Closes `failed`, and forgets it if it is still the current connection (a connection
  // made meanwhile by the other thread is left alone). Ending one made moments ago puts the
  // next connect off by the retry wait.
  // `reason` goes to the status light.
  Ended _end_connection(const std::shared_ptr<TcpConnection>& failed,
                        const std::string& reason = "closed by the simulator");
  // The failure of a connection, from any thread: ends it and logs "{usual}" once, or instead
  // the one line that announces the retry wait; nothing once stopping or when another thread
  // ended it first. The result is as for _end_connection.
  Ended _connection_failed(const std::shared_ptr<TcpConnection>& failed, const std::string& usual,
                           const std::exception& error);
  std::shared_ptr<TcpConnection> _current_sock();
  bool send_raw_psx_line(const std::string& line);
  // Link state changes: an attempt that failed, a connection taken into use, the current one
  // lost. Each redraws the unit when the state it shows changes (not with LINK_STATE off) and
  // tells the status light, with the reason.
  void _link_attempt_failed(const std::string& reason);
  void _link_up();
  void _link_lost(const std::string& reason);
  // Tells the status light, unless stopping or the connection as it is now says otherwise (the
  // two threads may report out of order).
  void _tell_status(SimulatorLight light, const std::string& reason);
  // Tells the status light that the link has stopped, once no thread can tell it anything else.
  void _tell_stopped();
  // Held while the status light is told, so that nothing told before the stop comes after it.
  std::mutex status_lock;
  // Whether a change to connected (`up`) or not connected may still be told: not stopping, and
  // the connection as it is now agrees.
  bool _state_still_holds(bool up);
  // Whether a connection was ever taken into use: later failures show as lost, not connecting.
  std::atomic<bool> ever_up{false};

  // Variable intake. The rx_ members belong to the receive thread; the rest is under fmc_lock.
  // The bytes received and not yet handled: lines are split and measured as received and
  // decoded one by one.
  std::string rx_buffer;
  // The start of rx_buffer that holds no LF: the next search starts there.
  std::size_t rx_scanned = 0;
  // While a line longer than PSX_MAX_LINE_BYTES is being dropped: its bytes so far.
  std::optional<std::size_t> rx_discarding;
  std::array<std::string, CDU_SCREEN_QS_LAST - CDU_SCREEN_QS_FIRST + 1> all_fmc_lines;
  std::array<std::string, CDU_COLOR_QS_RANGE_LAST - CDU_COLOR_QS_RANGE_FIRST + 1> all_fmc_color_lines;
  std::map<int, long long> cdu_lights_state;
  std::map<std::string, long long, std::less<>> cdu_blank_state{{"L", 0}, {"C", 0}, {"R", 0}};
  std::optional<long long> qi248_state;
  // The log of discarded over-long lines: until `discard_log_quiet_until` they are only
  // counted, and the summary timer logs the count.
  double discard_log_quiet_until = 0;
  std::size_t discards_not_logged = 0;
  std::shared_ptr<OneShotTimer> discard_summary_timer;

  void _handle_psx_text(std::string_view bytes);
  bool set_active_cdu(const std::string& cdu);
  bool set_atc_key_mode(const std::string& mode);
  void clear_scratchpad_command(const std::string& key_qh);
  // Queues the clear behind those not done yet, unless one of the same CDU is waiting; the
  // first one begins at once.
  void clear_scratchpad_command_async(const std::string& key_qh);
  // The scratchpad clears, one after another on one thread, at most one waiting per CDU. stop()
  // drops those not begun and waits for the one under way, so its release goes out before the
  // connection is closed.
  SerialWorker clear_holds;

  // Frame composition. The frame lock is taken before fmc_lock.
  std::mutex frame_lock;
  std::mutex fmc_lock;
  bool fmc_dirty = false;
  std::shared_ptr<OneShotTimer> fmc_timer;
  std::optional<int> brightness_overlay_step;
  double brightness_overlay_until = 0;
  std::shared_ptr<OneShotTimer> brightness_overlay_timer;
  bool about_overlay_active = false;
  LinkState link_state = LinkState::Connecting;
  // Whether a frame has replaced the welcome screen (until then the link state goes on the
  // welcome screen's bottom row).
  bool frame_shown = false;

  void _send_fmc_frame();
  void show_brightness_overlay(int step);
  void _brightness_overlay_expired();
  void show_about_overlay();
  void hide_about_overlay();
  static std::string _brightness_overlay_line(int step);
  // The bottom row's text for the link state; none while connected (or with LINK_STATE off).
  std::optional<std::string> _link_state_text_unlocked() const;
  // Moves to `state` (only from `only_from`, when given) and redraws when the text shown
  // changes.
  void _set_link_state(LinkState state, std::optional<LinkState> only_from = std::nullopt);

  // Stopping: cancels every timer and waits out a frame being handed over; then no frame,
  // welcome screen or new timer gets through.
  std::vector<std::shared_ptr<OneShotTimer>> _halt_frames_and_timers();

 private:
  // Intake steps; `restart_frame_timer` collects the frame timer restarts of one chunk.
  void _take_text_piece(std::string_view piece, bool& restart_frame_timer);
  void _handle_line(std::string_view line, bool& restart_frame_timer);
  // Logs a discarded over-long line of `bytes`, or counts it for the next summary.
  void _note_discarded_line(std::size_t bytes);
  void _log_discard_summary();
  void _handle_cdu_lights(std::string_view line, const CduConfig& active);
  void _handle_cdu_blank(std::string_view line, const std::string& cdu, int blank_qi);
  void _handle_qi248(std::string_view line);
  void _apply_qi248_state(long long value);
  void _handle_fmc_line(std::string_view line, const CduConfig& active, bool& restart_frame_timer);
  bool _handle_scratchpad_command(std::string_view value, const CduConfig& active);
  void _mark_visible_line_unlocked(bool& restart_frame_timer);
  void _restart_frame_timer();
  void _mark_dirty_and_send_frame();
  // Composes the frame of the active CDU and hands it to the unit; the caller holds the frame
  // lock and has taken the pending change.
  void _compose_and_send_frame_locked();

  // Starts a one-shot timer whose action gets this object, if it still exists; the caller
  // holds fmc_lock. Returns none once the link is stopping. Timers that have finished are
  // joined and dropped on the way.
  std::shared_ptr<OneShotTimer> _start_timer_unlocked(double seconds, std::function<void(Impl&)> action);
  // Timer threads not joined yet; under fmc_lock.
  std::vector<std::shared_ptr<OneShotTimer>> timers_;
};

}  // namespace larkspan
