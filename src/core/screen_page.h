#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "core/screen_geometry.h"

namespace larkspan {

// One character cell of the unit's screen.
struct DisplayCell {
  char32_t character = U' ';
  char color = 'w';  // a key of FORMAT_TABLE
  bool small = false;
  bool inverted = false;
  bool operator==(const DisplayCell&) const = default;
};

// Told each page the display draws, as its 336 cells in row order, before the page is written
// to the unit (on the thread that draws it).
using ScreenListener = std::function<void(const std::vector<DisplayCell>&)>;

// The latest page the display drew, as the window's screen view reads it: the display's
// threads show pages, the window takes a copy when the revision has moved on.
class ScreenPage {
 public:
  // Keeps `cells` as the latest page and moves the revision on.
  void show(const std::vector<DisplayCell>& cells);
  // Counts the pages shown so far; 0 before the first.
  std::uint64_t revision() const;
  // The latest page (336 blank cells before the first) and its revision.
  std::vector<DisplayCell> cells(std::uint64_t* revision = nullptr) const;
  // A listener that shows each page here; `this` must outlive it.
  ScreenListener listener();

 private:
  mutable std::mutex mutex_;
  std::vector<DisplayCell> cells_ = std::vector<DisplayCell>(SCREEN_CELLS);
  std::uint64_t revision_ = 0;
};

}  // namespace larkspan
