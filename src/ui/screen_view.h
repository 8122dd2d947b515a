#pragma once

#include <QImage>
#include <cstdint>
#include <vector>

#include "core/screen_page.h"
#include "ui/window_layout.h"

namespace larkspan {

// The unit's page as the window shows it: each of the 24 by 14 cells drawn with the program's
// own glyphs (23 by 32 pixels, large or small) in its color on its background, as the unit
// draws it. The picture is drawn once per page at the glyphs' own size; the window scales it.
class ScreenView {
 public:
  // The picture of `cells` (336, row order); drawn again only when `revision` differs from the
  // last call's.
  const QImage& picture(const std::vector<DisplayCell>& cells, std::uint64_t revision);
  // The cells of the picture last drawn, and their revision.
  const std::vector<DisplayCell>& cells() const { return cells_; }
  std::uint64_t revision() const { return revision_; }
  // Pictures drawn so far.
  std::uint64_t render_count() const { return render_count_; }

 private:
  QImage image_;
  std::vector<DisplayCell> cells_;
  std::uint64_t revision_ = 0;
  std::uint64_t render_count_ = 0;
};

// Draws the picture of a page; the font's missing characters stay as their background.
QImage render_screen(const std::vector<DisplayCell>& cells);

}  // namespace larkspan
