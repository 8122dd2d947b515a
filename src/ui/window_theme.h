#pragma once

#include <QFont>

namespace larkspan {

// How the status window looks: its colours ("#RRGGBB"), fonts and text sizes. The layout
// (window_layout.h) says where things go; this says how they are drawn there.
namespace theme {

inline constexpr const char* WINDOW_BG = "#79553C";
inline constexpr const char* PANEL_BG = "#E9E1D4";
inline constexpr const char* TEXT_FG = "#000000";
inline constexpr const char* MUTED_FG = "#5A4030";
inline constexpr const char* BORDER_FG = "#B39C82";
inline constexpr const char* TITLE_FG = "#FFF8EE";
inline constexpr const char* BUTTON_BG = "#9A7550";
inline constexpr const char* BUTTON_ACTIVE_BG = "#2F7D4A";
inline constexpr const char* BUTTON_TEXT = "#FFF8EE";
inline constexpr const char* BUTTON_ACTIVE_TEXT = "#FFF8EE";
inline constexpr const char* MENU_BG = "#E9E1D4";
inline constexpr const char* LOG_TRACK_BG = "#D7CABB";
inline constexpr const char* LOG_THUMB_BG = "#9B8975";
inline constexpr const char* LOG_THUMB_OUTLINE = "#796A5B";
// Around the screen view's page.
inline constexpr const char* SCREEN_PANEL_BG = "#1E1712";
// The status lights: running or connected, on the way (connecting), a fault (lost, no
// permission), nothing there (no unit); and their rim.
inline constexpr const char* LIGHT_GOOD = "#46C267";
inline constexpr const char* LIGHT_PENDING = "#F0B43C";
inline constexpr const char* LIGHT_FAULT = "#E2523F";
inline constexpr const char* LIGHT_OFF = "#9A8A78";
inline constexpr const char* LIGHT_RIM = "#3B2A1E";

// Point sizes of the window's texts.
inline constexpr int TITLE_POINT_SIZE = 15;  // the header's title (bold) and version
inline constexpr int MENU_GLYPH_POINT_SIZE = 18;
inline constexpr int BUTTON_POINT_SIZE = 12;  // bold on the active CDU's button
inline constexpr int MENU_POINT_SIZE = 11;
inline constexpr int ABOUT_TITLE_POINT_SIZE = 14;
inline constexpr int ABOUT_POINT_SIZE = 11;
inline constexpr int ABOUT_HINT_POINT_SIZE = 10;
inline constexpr int LOG_PLACEHOLDER_POINT_SIZE = 11;

// Font family of the log lines.
#if defined(__APPLE__)
inline constexpr const char* LOG_FONT_FAMILY = "Menlo";
#else
inline constexpr const char* LOG_FONT_FAMILY = "Consolas";
#endif
inline constexpr int LOG_FONT_POINT_SIZE = 10;

}  // namespace theme

// The window's fonts. Their families map to installed ones where they are missing (set up once,
// by the first font asked for).
// "Helvetica" at the given point size; every text of the window except the log lines.
QFont window_font(int point_size, bool bold = false);
// theme::LOG_FONT_FAMILY at theme::LOG_FONT_POINT_SIZE, fixed pitch.
QFont log_view_font();

}  // namespace larkspan
