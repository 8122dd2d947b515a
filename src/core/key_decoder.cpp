/*
 * Turns the unit's key reports into PSX key codes and brightness steps. The constructor flattens
 * the key map into a table indexed by bit position, so decoding needs no map lookups. Each
 * accepted report is compared with the state kept from earlier ones, and the differences become
 * releases and presses; a held brightness key repeats as further reports arrive. That state has no
 * lock of its own, so calls on one decoder must not overlap.
 */
#include "core/key_decoder.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <vector>

#include "core/status_log.h"
#include "core/text.h"

namespace larkspan {

namespace {

bool debug_on() { return DEBUG.load(std::memory_order_relaxed); }

std::string position_text(int position) {
  return "(" + std::to_string(position / 8) + ", " + std::to_string(position % 8) + ")";
}

// Calls f(position) for every set bit, lowest position first.
template <typename Mask, typename F>
void for_each_position(const Mask& mask, F&& f) {
  for (std::size_t word = 0; word < mask.size(); ++word) {
    std::uint64_t bits = mask[word];
    while (bits != 0) {
      f(static_cast<int>(word * 64) + std::countr_zero(bits));
      // Clears the lowest set bit: 1010 becomes 1000, so the loop runs once per set bit.
      bits &= bits - 1;
    }
  }
}

}  // namespace

KeyDecoder::KeyDecoder(const KeyMap& map) : byte_masks_(byte_masks_of(map.mapped_bps)) {
  // Minus infinity lets the first press of a key pass the cooldown whatever time the clock shows.
  last_rise_time_.fill(-std::numeric_limits<double>::infinity());
  for (const auto& bp : map.mapped_bps) {
    const auto [byte_index, bit_index] = bp;
    // A byte holds eight bits; anything else can never be down.
    if (byte_index < 0 || byte_index >= BYTE_LIMIT || bit_index < 0 || bit_index > 7) continue;
    // Byte 2, bit 3 gives position 19, which is bit 19 of mask word 0.
    const int position = byte_index * 8 + bit_index;
    if (map.lsk_bps.contains(bp)) lsk_mask_[static_cast<std::size_t>(position / 64)] |= 1ULL << (position % 64);

    KeyInfo& info = keys_[static_cast<std::size_t>(position)];
    if (const auto name = map.mapping.find(bp); name != map.mapping.end()) info.name = name->second;
    const std::string upper = to_upper(info.name);
    if (upper == "BRT+") {
      info.kind = KeyKind::brightness_up;
    } else if (upper == "BRT-") {
      info.kind = KeyKind::brightness_down;
    }
    if (const auto code = map.bp_to_code.find(bp); code != map.bp_to_code.end()) {
      info.code = code->second;
      info.needs_release = std::find(NEED_RELEASE.begin(), NEED_RELEASE.end(), info.code) != NEED_RELEASE.end();
    }
  }
}

void KeyDecoder::decode(std::span<const std::uint8_t> report, double now, BrightnessControl& lights, KeyEventSink& link,
                        const RuntimeConfig& runtime) {
  // Only key reports count; anything else leaves the state as it is.
  if (report.empty() || report[0] != KEY_REPORT_ID) return;

  const KeyMask raw = pressed_from_mapping(report, byte_masks_);
  int down = 0;
  for (const std::uint64_t word : raw) down += std::popcount(word);
  // An ignored report returns before any key state changes, so keys held before it stay held. Only
  // the first of a run is logged.
  if (down > MAX_KEYS_AT_ONCE) {
    if (!last_report_ignored_ && debug_on()) {
      log_debug("[HID] report ignored: " + std::to_string(down) + " keys down at once (at most " +
                std::to_string(MAX_KEYS_AT_ONCE) + " are keys)");
    }
    last_report_ignored_ = true;
    return;
  }
  last_report_ignored_ = false;

  // Line-select keys count at once; any other key from its second report in a row.
  KeyMask rising{};
  KeyMask falling{};
  bool any_edge = false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const std::uint64_t others = raw[i] & ~lsk_mask_[i];
    // A normal key needs its bit in this report and the previous one: raw 0, 1, 1, 0 gives pressed
    // 0, 0, 1, 0. Presses are thus delayed by one report, while releases count at once. prev_raw_
    // must be overwritten only after this line.
    const std::uint64_t pressed = (raw[i] & lsk_mask_[i]) | (others & prev_raw_[i]);
    prev_raw_[i] = others;
    rising[i] = pressed & ~prev_pressed_[i];
    falling[i] = prev_pressed_[i] & ~pressed;
    prev_pressed_[i] = pressed;
    any_edge = any_edge || (rising[i] | falling[i]) != 0;
  }

  // Runs before the edge test because a key that is merely held makes no edges.
  _hold_repeat(now, lights, link);
  if (!any_edge) return;
  // Releases go first: when one report swaps two keys, a -1 sent after the new code would release
  // the new key, and a brightness release would end the hold just begun.
  for_each_position(falling, [&](int position) { _release(position, link); });
  for_each_position(rising, [&](int position) { _press(position, now, lights, link, runtime); });
}

void KeyDecoder::release_all(KeyEventSink& link) {
  // The state is cleared, so a key still physically down counts as a new press in later reports.
  // The cooldown times are kept.
  const KeyMask held = prev_pressed_;
  prev_pressed_ = {};
  prev_raw_ = {};
  for_each_position(held, [&](int position) { _release(position, link); });
}

void KeyDecoder::_hold_repeat(double now, BrightnessControl& lights, KeyEventSink& link) {
  if (brt_hold_direction_ == 0 || !brt_hold_start_time_) return;
  if (now - *brt_hold_start_time_ < PFP_BRT_HOLD_DELAY) return;
  // After a long gap between reports only one step is made; missed repeats are not caught up.
  if (now - brt_last_repeat_time_ < PFP_BRT_REPEAT_INTERVAL) return;
  _brightness_step(brt_hold_direction_, lights, link);
  brt_last_repeat_time_ = now;
}

void KeyDecoder::_release(int position, KeyEventSink& link) {
  const KeyInfo& info = keys_[static_cast<std::size_t>(position)];
  if (info.kind != KeyKind::normal) {
    // Either brightness key ends the hold, whichever one started it.
    brt_hold_direction_ = 0;
    brt_hold_start_time_.reset();
    brt_last_repeat_time_ = 0.0;
    return;
  }
  if (!info.needs_release) return;
  if (debug_on()) log_debug("[HID] release " + info.name + " -> -1");
  link.send_code(-1);
}

void KeyDecoder::_press(int position, double now, BrightnessControl& lights, KeyEventSink& link,
                        const RuntimeConfig& runtime) {
  double& last_rise = last_rise_time_[static_cast<std::size_t>(position)];
  // A press dropped here is already recorded as pressed, so holding the key does not retry it. The
  // cooldown runs from the last accepted press, since the time is stored only below.
  if (now - last_rise < RISING_COOLDOWN) return;
  last_rise = now;

  const KeyInfo& info = keys_[static_cast<std::size_t>(position)];
  if (info.kind != KeyKind::normal) {
    const int direction = info.kind == KeyKind::brightness_up ? 1 : -1;
    // The first step comes at once; repeats wait for the hold delay counted from this press.
    _brightness_step(direction, lights, link);
    brt_hold_direction_ = direction;
    brt_hold_start_time_ = now;
    brt_last_repeat_time_ = now;
    return;
  }
  if (info.code < 0) return;  // a mapped key without a PSX code sends nothing

  if (debug_on()) log_debug("[HID] " + position_text(position) + " " + info.name + " -> " + std::to_string(info.code));
  if (info.code == PSX_KEY_ATC && runtime.get_cdu_atc_altn() == 1) {
    if (debug_on()) log_debug("[ATC ALTN] ATC key replaced by FMC COMM, LSKL2");
    static const std::vector<int> sequence(CDU_ATC_ALTN_SEQUENCE.begin(), CDU_ATC_ALTN_SEQUENCE.end());
    link.send_codes(sequence);
  } else {
    link.send_code(info.code);
  }
}

void KeyDecoder::_brightness_step(int direction, BrightnessControl& lights, KeyEventSink& link) {
  // The step is read back after the change so that the bar shows the limited value: +1 at step 23
  // still shows 23.
  lights.change_screen_brightness_step(direction);
  link.show_brightness_overlay(lights.get_screen_brightness_step());
}

}  // namespace larkspan
