#pragma once

// A review sheet of both fonts: every glyph record enlarged on a grid, with the capital
// guide rows marked, and a few sample lines as the unit would show them.

#include <QImage>
#include <QString>

#include <vector>

#include "font_container.h"

namespace larkspan::fontgen {

// `label_font_family` names the family used for the captions (may be empty for the default).
QImage font_sheet(const std::vector<Glyph>& large, const std::vector<Glyph>& small, const QString& label_font_family);

}  // namespace larkspan::fontgen
