#pragma once

#include "core/version.h"

namespace larkspan {

inline constexpr const char* VERSION = LARKSPAN_VERSION;
inline constexpr const char* APPLICATION_TITLE = "Larkspan";
inline constexpr const char* GUI_APPLICATION_TITLE = "Larkspan";
// Names the font shown in the log, the about panel and on the welcome screen.
inline constexpr const char* FONT_CREDIT = "B612 Mono, SIL Open Font License 1.1";

}  // namespace larkspan
