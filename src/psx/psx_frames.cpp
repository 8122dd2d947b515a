// Composition of screen frames from the cached lines, with the brightness bar and the about
// overlay, and the one-shot timers behind them.

#include <algorithm>

#include "core/app_info.h"
#include "core/screen_geometry.h"
#include "core/status_log.h"
#include "core/utf8.h"
#include "psx/psx_sender_impl.h"

namespace larkspan {

std::string PsxSender::Impl::_brightness_overlay_line(int step) {
  static const std::string block = utf8_encode(BRIGHTNESS_BLOCK);
  const int blocks = std::clamp(step, 0, BRIGHTNESS_STEP_MAX) + 1;
  std::string line;
  line.reserve(FMC_WIDTH * block.size());
  for (int i = 0; i < blocks; ++i) line += block;
  // The "+" holds the last column until the maximum, where the 24th block takes its place.
  if (blocks < FMC_WIDTH) line += std::string(static_cast<std::size_t>(FMC_WIDTH - 1 - blocks), ' ') + "+";
  return line;
}

void PsxSender::Impl::_send_fmc_frame() {
  // One frame at a time, whole, and the newest one last.
  std::lock_guard frame(frame_lock);
  // Checked under the frame lock, so a frame that waited for it during stop() is refused too.
  if (stop_evt.is_set()) return;
  {
    std::lock_guard guard(fmc_lock);
    // While the about panel is open the change waits for its closing.
    if (!fmc_dirty || about_overlay_active) return;
    fmc_dirty = false;
  }
  _compose_and_send_frame_locked();
}

void PsxSender::Impl::_compose_and_send_frame_locked() {
  // The whole frame is made for the CDU active now.
  const std::string letter = runtime.get_active_cdu();
  const CduConfig& config = cdu_config(letter);
  const bool lcd = runtime.is_lcd();

  std::vector<std::string> lines;
  std::optional<std::vector<std::string>> color_lines;
  long long blank = 0;
  std::optional<int> bar_step;
  std::optional<std::string> link_text;
  {
    std::lock_guard guard(fmc_lock);
    link_text = _link_state_text_unlocked();
    frame_shown = true;
    blank = cdu_blank_state.find(letter)->second;
    if (blank == 0) {
      lines.reserve(FMC_HEIGHT);
      for (const int q : config.screen_qs_lines) {
        lines.push_back(all_fmc_lines[static_cast<std::size_t>(q - CDU_SCREEN_QS_FIRST)]);
      }
      // A CRT unit draws every row in the runtime CDU color: its color lines stay cached.
      if (lcd) {
        color_lines.emplace();
        color_lines->reserve(FMC_HEIGHT);
        for (int row = 0; row < FMC_HEIGHT; ++row) {
          color_lines->push_back(
              all_fmc_color_lines[static_cast<std::size_t>(config.color_qs_start + row - CDU_COLOR_QS_RANGE_FIRST)]);
        }
      }
    }
    if (brightness_overlay_step && clock.now() < brightness_overlay_until) bar_step = brightness_overlay_step;
  }
  if (blank != 0) {
    lines.assign(FMC_HEIGHT, std::string());
    log_debug("[CDU BLANK] CDU " + letter + " screen blanked value=" + std::to_string(blank));
  }
  // In the frame only: the cache keeps the scratchpad line. The bar wins over the link state.
  if (bar_step) {
    lines.back() = _brightness_overlay_line(*bar_step);
    if (color_lines) color_lines->back() = std::string(FMC_WIDTH, 'w');
  } else if (link_text) {
    lines.back() = *link_text;
    // A CRT unit draws rows without a color line in its one color; color lines in that color
    // keep the rows above as they are and let the link state stand out in amber.
    if (!color_lines) color_lines.emplace(FMC_HEIGHT, std::string(FMC_WIDTH, runtime.get_cdu_color().front()));
    color_lines->back() = std::string(FMC_WIDTH, LINK_STATE_COLOR);
  }
  log_debug("[FMC] frame queued");
  pfp_display->send_lines(lines, color_lines);
}

std::optional<std::string> PsxSender::Impl::_link_state_text_unlocked() const {
  if (!context.show_link_state) return std::nullopt;
  switch (link_state) {
    case LinkState::Waiting:
      return LINK_STATE_WAITING_TEXT;
    case LinkState::Lost:
      return LINK_STATE_LOST_TEXT;
    case LinkState::Connecting:
    case LinkState::Up:
      break;
  }
  return std::nullopt;
}

void PsxSender::Impl::_set_link_state(LinkState state, std::optional<LinkState> only_from) {
  if (!context.show_link_state) return;
  std::lock_guard frame(frame_lock);
  if (!_state_still_holds(state == LinkState::Up)) return;
  std::optional<std::string> text;
  bool frame_drawn = false;
  {
    std::lock_guard guard(fmc_lock);
    if (only_from && link_state != *only_from) return;
    const std::optional<std::string> before = _link_state_text_unlocked();
    link_state = state;
    text = _link_state_text_unlocked();
    // The about panel's closing draws the frame, with the row as it stands then.
    if (text == before || about_overlay_active) return;
    frame_drawn = frame_shown;
    // The frame below carries any pending change.
    if (frame_drawn) fmc_dirty = false;
  }
  // A unit away or failing is the bridge's to notice; the link goes on either way.
  try {
    if (frame_drawn) {
      _compose_and_send_frame_locked();
    } else if (text) {
      pfp_display->show_welcome_screen_with_status(VERSION, *text, LINK_STATE_COLOR);
    } else {
      pfp_display->show_welcome_screen(VERSION, 0);
    }
  } catch (const std::exception& error) {
    log_debug("[PSX] link state not drawn: " + describe_error(error));
  }
}

bool PsxSender::Impl::_state_still_holds(bool up) {
  if (stop_evt.is_set()) return false;
  // The connection as it is now decides between changes that the two threads report out of
  // order: a loss reported after a new connection was made, or a connection that is already gone.
  return (_current_sock() != nullptr) == up;
}

void PsxSender::Impl::_tell_status(SimulatorLight light, const std::string& reason) {
  if (!context.on_status) return;
  std::lock_guard guard(status_lock);
  if (!_state_still_holds(light == SimulatorLight::Connected)) return;
  context.on_status(light, reason);
}

void PsxSender::Impl::_tell_stopped() {
  if (!context.on_status) return;
  // stop_evt is set: a thread still telling finishes first, and none tells anything after.
  std::lock_guard guard(status_lock);
  context.on_status(SimulatorLight::Off, "the link has stopped");
}

void PsxSender::Impl::_link_attempt_failed(const std::string& reason) {
  _tell_status(ever_up.load() ? SimulatorLight::Lost : SimulatorLight::Connecting, reason);
  _set_link_state(LinkState::Waiting, LinkState::Connecting);
}

void PsxSender::Impl::_link_up() {
  ever_up.store(true);
  _tell_status(SimulatorLight::Connected, "connected to " + address());
  _set_link_state(LinkState::Up);
}

void PsxSender::Impl::_link_lost(const std::string& reason) {
  _tell_status(SimulatorLight::Lost, "connection lost: " + reason);
  _set_link_state(LinkState::Lost, LinkState::Up);
}

void PsxSender::Impl::show_brightness_overlay(int step) {
  const int clamped = std::clamp(step, 0, BRIGHTNESS_STEP_MAX);
  {
    std::lock_guard guard(fmc_lock);
    brightness_overlay_step = clamped;
    brightness_overlay_until = clock.now() + BRIGHTNESS_OVERLAY_SECONDS;
    fmc_dirty = true;
    if (brightness_overlay_timer) brightness_overlay_timer->cancel();
    brightness_overlay_timer =
        _start_timer_unlocked(BRIGHTNESS_OVERLAY_SECONDS, [](Impl& self) { self._brightness_overlay_expired(); });
  }
  _send_fmc_frame();
}

void PsxSender::Impl::_brightness_overlay_expired() {
  {
    std::lock_guard guard(fmc_lock);
    const double left = brightness_overlay_until - clock.now();
    if (left > 0) {
      // Renewed while this timer ran out: wait for the rest.
      brightness_overlay_timer = _start_timer_unlocked(left, [](Impl& self) { self._brightness_overlay_expired(); });
      return;
    }
    brightness_overlay_step.reset();
    brightness_overlay_until = 0;
    brightness_overlay_timer.reset();
    fmc_dirty = true;
  }
  _send_fmc_frame();
}

void PsxSender::Impl::show_about_overlay() {
  // Under the frame lock: no frame composed before the flag was set reaches the unit after
  // the welcome screen.
  std::lock_guard frame(frame_lock);
  {
    std::lock_guard guard(fmc_lock);
    about_overlay_active = true;
  }
  if (stop_evt.is_set()) return;
  pfp_display->show_welcome_screen(VERSION, 0);
}

void PsxSender::Impl::hide_about_overlay() {
  {
    std::lock_guard guard(fmc_lock);
    about_overlay_active = false;
    fmc_dirty = true;
  }
  _send_fmc_frame();
}

std::shared_ptr<OneShotTimer> PsxSender::Impl::_start_timer_unlocked(double seconds,
                                                                     std::function<void(Impl&)> action) {
  // A finished timer's thread has nothing left to do, so joining it here is brief.
  std::erase_if(timers_, [](const std::shared_ptr<OneShotTimer>& timer) { return timer->finished(); });
  if (stop_evt.is_set()) return nullptr;
  auto timer = std::make_shared<OneShotTimer>(
      seconds,
      [weak = weak_from_this(), action = std::move(action)] {
        if (const std::shared_ptr<Impl> self = weak.lock()) action(*self);
      },
      clock);
  timers_.push_back(timer);
  return timer;
}

std::vector<std::shared_ptr<OneShotTimer>> PsxSender::Impl::_halt_frames_and_timers() {
  std::vector<std::shared_ptr<OneShotTimer>> timers;
  {
    std::lock_guard guard(fmc_lock);
    timers.swap(timers_);
    fmc_timer.reset();
    brightness_overlay_timer.reset();
    discard_summary_timer.reset();
  }
  for (const auto& timer : timers) timer->cancel();
  // Waits for a frame being handed over right now; every later one sees the stop event.
  { std::lock_guard frame(frame_lock); }
  return timers;
}

}  // namespace larkspan
