/*
 * Copies pages in and out under one mutex, so no reader meets a half-replaced page.
 */
#include "core/screen_page.h"

namespace larkspan {

void ScreenPage::show(const std::vector<DisplayCell>& cells) {
  std::lock_guard guard(mutex_);
  cells_ = cells;
  ++revision_;
}

std::uint64_t ScreenPage::revision() const {
  std::lock_guard guard(mutex_);
  return revision_;
}

std::vector<DisplayCell> ScreenPage::cells(std::uint64_t* revision) const {
  std::lock_guard guard(mutex_);
  // Read under the same lock as the copy, so number and cells belong together.
  if (revision != nullptr) *revision = revision_;
  return cells_;
}

ScreenListener ScreenPage::listener() {
  return [this](const std::vector<DisplayCell>& cells) { show(cells); };
}

}  // namespace larkspan
