#include "bridge/reattachable_parts.h"

#include <utility>

#include "core/error.h"

namespace larkspan {

// ---- SwappableHidDevice ----------------------------------------------------------------------

void SwappableHidDevice::attach(std::shared_ptr<HidDevice> device) {
  std::lock_guard guard(mutex_);
  device_ = std::move(device);
}

std::vector<std::uint8_t> SwappableHidDevice::read(std::size_t max_length) {
  std::lock_guard guard(mutex_);
  if (!device_) throw Error(ErrorKind::Io, "the CDU is not attached");
  return device_->read(max_length);
}

int SwappableHidDevice::write(std::span<const std::uint8_t> report) {
  std::lock_guard guard(mutex_);
  if (!device_) return 0;
  return device_->write(report);
}

void SwappableHidDevice::set_nonblocking() {
  std::lock_guard guard(mutex_);
  if (device_) device_->set_nonblocking();
}

void SwappableHidDevice::close() {
  std::lock_guard guard(mutex_);
  if (!device_) return;
  const std::shared_ptr<HidDevice> device = std::exchange(device_, nullptr);
  device->close();
}

// ---- ReattachableDisplay ---------------------------------------------------------------------

void ReattachableDisplay::detach() {
  std::lock_guard guard(mutex_);
  attached_ = false;
  // A write that failed with the unit still there (taken for an unplug all the same) may have
  // cut a command or a screen: the unit gets its rest before the handle goes, so that the
  // start-up on the next handle begins where the unit expects a command. A unit that is gone
  // fails these writes, and it powers up anew.
  try {
    inner_->finish_cut_streams();
  } catch (...) {
  }
}

bool ReattachableDisplay::reattach(const std::function<bool()>& stop_asked) {
  // Frames that come meanwhile are only remembered.
  if (!inner_->start_unless(stop_asked)) return false;
  std::lock_guard guard(mutex_);
  attached_ = true;
  try {
    draw_latest();
  } catch (...) {
    attached_ = false;
    throw;
  }
  return true;
}

void ReattachableDisplay::start() { start_unless({}); }

bool ReattachableDisplay::start_unless(const std::function<bool()>& stop_asked) {
  if (!inner_->start_unless(stop_asked)) return false;
  std::lock_guard guard(mutex_);
  attached_ = true;
  return true;
}

void ReattachableDisplay::show_welcome_screen(const std::string& version, double seconds) {
  std::lock_guard guard(mutex_);
  latest_ = Welcome{version, {}, 'w'};
  if (attached_) inner_->show_welcome_screen(version, seconds);
}

void ReattachableDisplay::show_welcome_screen_with_status(const std::string& version, const std::string& status,
                                                          char color) {
  std::lock_guard guard(mutex_);
  latest_ = Welcome{version, status, color};
  if (attached_) draw_latest();
}

void ReattachableDisplay::draw_latest() {
  if (const auto* welcome = std::get_if<Welcome>(&latest_)) {
    if (welcome->status.empty()) {
      inner_->show_welcome_screen(welcome->version, 0);
    } else {
      inner_->show_welcome_screen_with_status(welcome->version, welcome->status, welcome->color);
    }
  } else if (const auto* frame = std::get_if<Frame>(&latest_)) {
    inner_->send_lines(frame->lines, frame->color_lines);
  }
}

void ReattachableDisplay::force_blank_display() {
  std::lock_guard guard(mutex_);
  if (attached_) inner_->force_blank_display();
}

void ReattachableDisplay::stop() {
  std::lock_guard guard(mutex_);
  if (attached_) inner_->stop();
}

void ReattachableDisplay::send_lines(const std::vector<std::string>& lines,
                                     const std::optional<std::vector<std::string>>& color_lines) {
  std::lock_guard guard(mutex_);
  latest_ = Frame{lines, color_lines};
  if (attached_) inner_->send_lines(lines, color_lines);
}

// ---- ReattachableLights ----------------------------------------------------------------------

void ReattachableLights::detach() {
  std::lock_guard guard(mutex_);
  attached_ = false;
}

void ReattachableLights::reattach() {
  std::lock_guard guard(mutex_);
  // start() writes the backlights at the step in force and every light off; the lights that
  // PSX has on follow.
  inner_->start();
  if (psx_state_) inner_->apply_psx_cdu_lights_bitmask(*psx_state_);
  attached_ = true;
}

void ReattachableLights::start() {
  std::lock_guard guard(mutex_);
  inner_->start();
  attached_ = true;
}

void ReattachableLights::refresh_screen_brightness_keepalive() {
  std::lock_guard guard(mutex_);
  if (!attached_) throw Error(ErrorKind::Io, "the CDU is not attached");
  inner_->refresh_screen_brightness_keepalive();
}

void ReattachableLights::force_blackout() {
  std::lock_guard guard(mutex_);
  if (attached_) inner_->force_blackout();
}

void ReattachableLights::stop() {
  std::lock_guard guard(mutex_);
  if (attached_) inner_->stop();
}

void ReattachableLights::apply_psx_cdu_lights_bitmask(long long state) {
  std::lock_guard guard(mutex_);
  psx_state_ = state;
  if (attached_) inner_->apply_psx_cdu_lights_bitmask(state);
}

void ReattachableLights::change_screen_brightness_step(int delta) {
  // While detached the step still moves; the write goes nowhere and reattach() sends it.
  std::lock_guard guard(mutex_);
  inner_->change_screen_brightness_step(delta);
}

int ReattachableLights::get_screen_brightness_step() {
  std::lock_guard guard(mutex_);
  return inner_->get_screen_brightness_step();
}

}  // namespace larkspan
