// Intake of the simulator's variables: lines, lights, blanking, Qi248, screen and color
// lines, and the scratchpad commands.

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <utility>

#include "core/settings.h"
#include "core/status_log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "psx/psx_sender_impl.h"

namespace larkspan {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The value of a line: the text after its first "=", trimmed, as a whole decimal number.
std::optional<long long> read_value(std::string_view line) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return parse_decimal(trim(line.substr(eq + 1)));
}

// Upper-case hexadecimal of at least `width` characters, a minus sign counted in the width.
std::string hex_signed(long long value, int width) {
  if (value >= 0) return hex_upper(static_cast<unsigned long long>(value), width);
  return "-" + hex_upper(0ULL - static_cast<unsigned long long>(value), width - 1);
}

bool is_active_screen_line(const CduConfig& active, long long q) {
  return q >= active.screen_qs_lines.front() && q <= active.screen_qs_lines.back();
}

bool is_active_color_line(const CduConfig& active, long long q) {
  return q >= active.color_qs_start && q < active.color_qs_start + FMC_HEIGHT;
}

enum class ScratchpadCommand { None, SwitchL, SwitchC, SwitchR, Atc, Altn };

ScratchpadCommand scratchpad_command(std::string_view value) {
  const std::string_view trimmed = trim(value);
  // Every command is "CDU" and a word, 5 to 10 characters: most lines are ruled out here.
  if (trimmed.size() < 5 || trimmed.size() > 10) return ScratchpadCommand::None;
  const std::string text = to_upper(trimmed);
  if (text == "CDU-L" || text == "CDU LEFT") return ScratchpadCommand::SwitchL;
  if (text == "CDU-C" || text == "CDU CENTER" || text == "CDU CENTRE") return ScratchpadCommand::SwitchC;
  if (text == "CDU-R" || text == "CDU RIGHT") return ScratchpadCommand::SwitchR;
  if (text == "CDU-ATC" || text == "CDU ATC") return ScratchpadCommand::Atc;
  if (text == "CDU-ALTN" || text == "CDU ALTN") return ScratchpadCommand::Altn;
  return ScratchpadCommand::None;
}

}  // namespace

void PsxSender::Impl::_handle_psx_text(std::string_view bytes) {
  bool restart_frame_timer = false;
  try {
    // In pieces of one read at most, so that the buffer never holds much more than the longest
    // line handled; an empty text still hands on lines left over by a failure.
    do {
      const std::string_view piece = bytes.substr(0, PSX_READ_SIZE);
      bytes.remove_prefix(piece.size());
      _take_text_piece(piece, restart_frame_timer);
    } while (!bytes.empty());
  } catch (...) {
    // Lines not handled yet wait for the next chunk; a burst of visible lines still gets its
    // frame timer.
    rx_buffer.append(bytes);
    if (restart_frame_timer) _restart_frame_timer();
    throw;
  }
  if (restart_frame_timer) _restart_frame_timer();
}

void PsxSender::Impl::_take_text_piece(std::string_view piece, bool& restart_frame_timer) {
  if (rx_discarding) {
    const std::size_t lf = piece.find('\n');
    if (lf == std::string_view::npos) {
      *rx_discarding += piece.size();
      return;
    }
    _note_discarded_line(*rx_discarding + lf);
    rx_discarding.reset();
    piece.remove_prefix(lf + 1);
  }
  if (rx_buffer.capacity() < PSX_MAX_LINE_BYTES + PSX_READ_SIZE) rx_buffer.reserve(PSX_MAX_LINE_BYTES + PSX_READ_SIZE);
  rx_buffer.append(piece);

  std::size_t consumed = 0;
  try {
    // Each byte is searched once: the search goes on where the last one stopped.
    for (std::size_t lf = rx_buffer.find('\n', rx_scanned); lf != std::string::npos;
         lf = rx_buffer.find('\n', consumed)) {
      std::string_view line(rx_buffer.data() + consumed, lf - consumed);
      consumed = lf + 1;
      if (line.size() > PSX_MAX_LINE_BYTES) {
        _note_discarded_line(line.size());
        continue;
      }
      while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty()) continue;
      // Lines are ASCII as a rule; only one with other bytes is decoded.
      if (std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        _handle_line(line, restart_frame_timer);
      } else {
        _handle_line(utf8_sanitize(line), restart_frame_timer);
      }
    }
  } catch (...) {
    rx_buffer.erase(0, consumed);
    rx_scanned = 0;
    throw;
  }
  rx_buffer.erase(0, consumed);
  rx_scanned = rx_buffer.size();
  if (rx_buffer.size() > PSX_MAX_LINE_BYTES) {
    // Too long already: the rest of the line is counted, not kept.
    rx_discarding = rx_buffer.size();
    rx_buffer.clear();
    rx_scanned = 0;
  }
}

void PsxSender::Impl::_note_discarded_line(std::size_t bytes) {
  bool first = false;
  {
    std::lock_guard guard(fmc_lock);
    const double now = clock.now();
    if (discards_not_logged == 0 && now >= discard_log_quiet_until) {
      first = true;
      discard_log_quiet_until = now + PSX_DISCARD_LOG_SECONDS;
    } else {
      ++discards_not_logged;
      if (!discard_summary_timer) {
        discard_summary_timer =
            _start_timer_unlocked(discard_log_quiet_until - now, [](Impl& self) { self._log_discard_summary(); });
      }
    }
  }
  if (first) log("[PSX RX] discarded an over-long line (" + std::to_string(bytes) + " bytes)");
}

void PsxSender::Impl::_log_discard_summary() {
  std::size_t count = 0;
  {
    std::lock_guard guard(fmc_lock);
    count = std::exchange(discards_not_logged, 0);
    discard_summary_timer.reset();
    discard_log_quiet_until = clock.now() + PSX_DISCARD_LOG_SECONDS;
  }
  if (count > 0) log("[PSX RX] discarded " + std::to_string(count) + " more over-long lines");
}

void PsxSender::Impl::_handle_line(std::string_view line, bool& restart_frame_timer) {
  // The active CDU is looked up for every line, so a switch takes effect for the next line.
  const CduConfig& active = active_cdu_config(runtime);
  if (starts_with(line, "Qs")) {
    if (line.find('=') != std::string_view::npos) _handle_fmc_line(line, active, restart_frame_timer);
    return;
  }
  if (!starts_with(line, "Qi")) return;

  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  const std::string_view number = line.substr(2, eq - 2);
  const std::optional<long long> qi = parse_decimal(trim(number));
  if (number == std::to_string(active.lights_qi)) {
    _handle_cdu_lights(line, active);
    return;
  }
  if (qi && *qi >= 0 && *qi <= std::numeric_limits<int>::max()) {
    if (const auto blanking = CDU_BLANK_QI_TO_CDU.find(static_cast<int>(*qi)); blanking != CDU_BLANK_QI_TO_CDU.end()) {
      _handle_cdu_blank(line, blanking->second, blanking->first);
      return;
    }
  }
  if (starts_with(line, "Qi" + std::to_string(PSX_FMC_CONFIG_QI) + "=")) _handle_qi248(line);
}

void PsxSender::Impl::_handle_cdu_lights(std::string_view line, const CduConfig& active) {
  const std::optional<long long> value = read_value(line);
  if (!value) return;
  const int n = active.lights_qi;
  {
    std::lock_guard guard(fmc_lock);
    const auto known = cdu_lights_state.find(n);
    if (known != cdu_lights_state.end() && known->second == *value) return;
    cdu_lights_state[n] = *value;
  }
  log_debug("[CDU LIGHTS] Qi" + std::to_string(n) + "=" + std::to_string(*value) + " / 0x" + hex_signed(*value, 4));
  pfp_leds->apply_psx_cdu_lights_bitmask(*value);
}

void PsxSender::Impl::_handle_cdu_blank(std::string_view line, const std::string& cdu, int blank_qi) {
  const std::optional<long long> value = read_value(line);
  if (!value) return;
  {
    std::lock_guard guard(fmc_lock);
    long long& known = cdu_blank_state[cdu];
    if (known == *value) return;
    known = *value;
  }
  log_debug("[CDU BLANK] Qi" + std::to_string(blank_qi) + " CDU " + cdu + "=" + std::to_string(*value));
  // Blanking of an inactive CDU is only stored; it shows when that CDU becomes active.
  if (cdu == runtime.get_active_cdu()) _mark_dirty_and_send_frame();
}

void PsxSender::Impl::_handle_qi248(std::string_view line) {
  const std::optional<long long> value = read_value(line);
  if (!value) return;
  {
    std::lock_guard guard(fmc_lock);
    if (qi248_state == value) return;
    qi248_state = value;
  }
  _apply_qi248_state(*value);
  _mark_dirty_and_send_frame();
}

void PsxSender::Impl::_apply_qi248_state(long long value) {
  const CduConfig& active = active_cdu_config(runtime);
  const bool nextgen = (value & QI248_NEXTGEN_FMC_BIT) != 0;
  const bool lcd = (value & active.lcd_qi248_bit) != 0;
  runtime.set_from_qi248(nextgen, lcd);
  log_debug("[CONFIG] Qi248=" + std::to_string(value) + " / 0x" + hex_signed(value, 8) + " -> CDU " +
            std::string(active.label) + ", CDU_COLOR=" + runtime.get_cdu_color() +
            ", CDU_ATC_ALTN=" + std::to_string(runtime.get_cdu_atc_altn()));
}

void PsxSender::Impl::_handle_fmc_line(std::string_view line, const CduConfig& active, bool& restart_frame_timer) {
  const std::size_t eq = line.find('=');
  const std::optional<long long> parsed = parse_decimal(trim(line.substr(2, eq - 2)));
  if (!parsed) return;
  const long long q = *parsed;
  const std::string_view value = line.substr(eq + 1);

  if (q >= CDU_COLOR_QS_RANGE_FIRST && q <= CDU_COLOR_QS_RANGE_LAST) {
    std::lock_guard guard(fmc_lock);
    all_fmc_color_lines[static_cast<std::size_t>(q - CDU_COLOR_QS_RANGE_FIRST)].assign(value);
    // Drawn only on an LCD unit, yet every visible color line leads to a frame.
    if (is_active_color_line(active, q)) _mark_visible_line_unlocked(restart_frame_timer);
    return;
  }
  if (q < CDU_SCREEN_QS_FIRST || q > CDU_SCREEN_QS_LAST) return;
  // A command on the active CDU's scratchpad is carried out and never enters the cache.
  if (q == active.screen_qs_lines.back() && _handle_scratchpad_command(value, active)) return;

  std::lock_guard guard(fmc_lock);
  all_fmc_lines[static_cast<std::size_t>(q - CDU_SCREEN_QS_FIRST)].assign(value);
  if (is_active_screen_line(active, q)) _mark_visible_line_unlocked(restart_frame_timer);
}

void PsxSender::Impl::_mark_visible_line_unlocked(bool& restart_frame_timer) {
  fmc_dirty = true;
  if (restart_frame_timer) return;
  // The first visible line of a chunk cancels the pending frame; the new timer starts when the
  // chunk has been handled, 50 ms before the frame as for its last line.
  if (fmc_timer) fmc_timer->cancel();
  fmc_timer.reset();
  restart_frame_timer = true;
}

void PsxSender::Impl::_restart_frame_timer() {
  std::lock_guard guard(fmc_lock);
  if (fmc_timer) fmc_timer->cancel();
  fmc_timer = _start_timer_unlocked(context.frame_delay_seconds, [](Impl& self) { self._send_fmc_frame(); });
}

void PsxSender::Impl::_mark_dirty_and_send_frame() {
  {
    std::lock_guard guard(fmc_lock);
    fmc_dirty = true;
  }
  _send_fmc_frame();
}

bool PsxSender::Impl::_handle_scratchpad_command(std::string_view value, const CduConfig& active) {
  const ScratchpadCommand command = scratchpad_command(value);
  if (command == ScratchpadCommand::None) return false;
  const std::string source_key_qh(active.key_qh);

  switch (command) {
    case ScratchpadCommand::SwitchL:
    case ScratchpadCommand::SwitchC:
    case ScratchpadCommand::SwitchR: {
      const char* target = command == ScratchpadCommand::SwitchL   ? "L"
                           : command == ScratchpadCommand::SwitchC ? "C"
                                                                   : "R";
      set_active_cdu(target);
      clear_scratchpad_command_async(source_key_qh);
      return true;
    }
    case ScratchpadCommand::Atc:
    case ScratchpadCommand::Altn: {
      clear_scratchpad_command_async(source_key_qh);
      {
        // The command vanishes from the unit's scratchpad without waiting for the simulator.
        std::lock_guard guard(fmc_lock);
        all_fmc_lines[static_cast<std::size_t>(active.screen_qs_lines.back() - CDU_SCREEN_QS_FIRST)].clear();
        fmc_dirty = true;
      }
      _send_fmc_frame();
      set_atc_key_mode(command == ScratchpadCommand::Atc ? "ATC" : "ALTN");
      return true;
    }
    case ScratchpadCommand::None:
      break;
  }
  return false;
}

bool PsxSender::Impl::set_active_cdu(const std::string& cdu) {
  if (!runtime.set_active_cdu(to_upper(cdu))) return false;
  std::optional<long long> qi248;
  {
    std::lock_guard guard(fmc_lock);
    // The next lights line of the CDU now active is applied even if its value is the same.
    cdu_lights_state.clear();
    qi248 = qi248_state;
  }
  if (qi248) _apply_qi248_state(*qi248);
  _mark_dirty_and_send_frame();
  return true;
}

bool PsxSender::Impl::set_atc_key_mode(const std::string& mode) {
  const std::string text = to_upper(trim(mode));
  if (text != "ATC" && text != "ALTN") return false;
  const int altn = atc_key_value_to_altn(text);
  runtime.set_cdu_atc_altn(altn);
  if (context.save_setting) context.save_setting("FMC", "ATC_KEY", atc_altn_to_ini_value(altn));
  log("[CONFIG] FMC ATC_KEY=" + text + " saved to " + context.settings_name);
  return true;
}

void PsxSender::Impl::clear_scratchpad_command(const std::string& key_qh) {
  const bool pressed = send_raw_psx_line(key_qh + "=" + std::to_string(PSX_KEY_CLR));
  if (pressed) {
    // CLR once down is held the full time, also through a stop, which waits for the release:
    // a shorter press clears one character instead of the scratchpad.
    // A timed wait that nothing ends early (a test clock sees it pending, unlike a sleep).
    std::mutex hold_mutex;
    std::condition_variable never_notified;
    std::unique_lock hold(hold_mutex);
    clock.wait_until(hold, never_notified, clock.now() + CDU_COMMAND_CLEAR_HOLD_SECONDS, [] { return false; });
  } else {
    // Nothing is held without a connection; the hold ends early when the link stops.
    stop_evt.wait_for(CDU_COMMAND_CLEAR_HOLD_SECONDS, clock);
  }
  send_raw_psx_line(key_qh + "=" + std::to_string(PSX_KEY_RELEASE));
}

void PsxSender::Impl::clear_scratchpad_command_async(const std::string& key_qh) {
  // Refused once the link is stopping. A hold of the same CDU still waiting clears this command
  // too, so a flood of commands queues at most one hold per CDU behind the one under way.
  clear_holds.post_unless_waiting(key_qh, [weak = weak_from_this(), key_qh] {
    if (const std::shared_ptr<Impl> self = weak.lock()) self->clear_scratchpad_command(key_qh);
  });
}

}  // namespace larkspan
