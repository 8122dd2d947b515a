/*
 * Guards a handful of shared values with one mutex, taken anew in each call, so two getters called
 * in a row may straddle a change. The ATC key mode is held twice, as the user's choice and as the
 * mode in force, and both setters that touch it recompute the latter.
 */
#include "core/runtime_config.h"

#include <algorithm>

#include "core/text.h"

namespace larkspan {

bool RuntimeConfig::set_active_cdu(std::string_view cdu) {
  const std::string letter = to_upper(cdu);
  if (std::find(CDU_LETTERS.begin(), CDU_LETTERS.end(), letter) == CDU_LETTERS.end()) return false;
  std::lock_guard guard(lock_);
  active_cdu_ = letter;
  return true;
}

std::string RuntimeConfig::get_active_cdu() const {
  std::lock_guard guard(lock_);
  return active_cdu_;
}

int RuntimeConfig::set_brightness_step(long long step) {
  // Clamped before it is narrowed to int, so 5000000000 becomes 23 and doesn't wrap.
  const int clamped = static_cast<int>(std::clamp<long long>(step, 0, BRIGHTNESS_STEP_MAX));
  std::lock_guard guard(lock_);
  brightness_step_ = clamped;
  return clamped;
}

int RuntimeConfig::get_brightness_step() const {
  std::lock_guard guard(lock_);
  return brightness_step_;
}

void RuntimeConfig::set_from_qi248(bool nextgen_fmc, bool lcd) {
  std::lock_guard guard(lock_);
  lcd_ = lcd;
  nextgen_fmc_ = nextgen_fmc;
  // The user's choice survives while the mode is forced to 0: a choice of 1 comes back once
  // nextgen_fmc is true again.
  cdu_atc_altn_ = nextgen_fmc_ ? cdu_atc_altn_user_ : 0;
}

bool RuntimeConfig::is_lcd() const {
  std::lock_guard guard(lock_);
  return lcd_;
}

std::string RuntimeConfig::get_cdu_color() const {
  std::lock_guard guard(lock_);
  return lcd_ ? "w" : "g";
}

void RuntimeConfig::set_cdu_atc_altn(long long mode) {
  const int user = mode == 1 ? 1 : 0;
  std::lock_guard guard(lock_);
  cdu_atc_altn_user_ = user;
  cdu_atc_altn_ = nextgen_fmc_ ? cdu_atc_altn_user_ : 0;
}

int RuntimeConfig::get_cdu_atc_altn() const {
  std::lock_guard guard(lock_);
  return cdu_atc_altn_;
}

int RuntimeConfig::get_cdu_atc_altn_user() const {
  std::lock_guard guard(lock_);
  return cdu_atc_altn_user_;
}

bool RuntimeConfig::get_nextgen_fmc() const {
  std::lock_guard guard(lock_);
  return nextgen_fmc_;
}

}  // namespace larkspan
