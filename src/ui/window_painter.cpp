/*
 * Draws one redraw of the status window onto a Canvas, taking positions from the WindowLayout and
 * contents from the snapshot, the log picture and the screen image. paint_window calls one draw
 * function for each part the layout holds, from the back to the front, so the presence of a part
 * is decided by the layout alone. The look of the status lights comes from one table, read both
 * for the fill in the header and for the text from status_light_text, so the two agree. No state
 * is kept between redraws.
 */
#include "ui/window_painter.h"

#include <QFontMetrics>
#include <QString>
#include <algorithm>
#include <array>
#include <utility>

#include "core/app_info.h"
#include "ui/window_theme.h"

namespace larkspan {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The font credit, "B612 Mono, SIL Open Font License 1.1", in two lines: the font after
// "Larkspan MCDU font", the licence below it. As one line it is wider than the about panel.
std::pair<QString, QString> about_credit_lines() {
  const QString credit = QString::fromUtf8(FONT_CREDIT);
  // Splits at the first comma followed by a space, giving "B612 Mono" and "SIL Open Font License
  // 1.1". Without that separator indexOf returns -1: the whole credit becomes the font and the
  // licence stays empty, which draw_about skips.
  const qsizetype comma = credit.indexOf(QStringLiteral(", "));
  const QString font = comma < 0 ? credit : credit.left(comma);
  const QString licence = comma < 0 ? QString() : credit.mid(comma + 2);
  return {QStringLiteral("Larkspan MCDU font: ") + font, licence};
}

// The components built into the program, each under its own licence. The Windows packages hold
// their DLLs, with the licences in THIRD-PARTY-NOTICES.txt beside the program; elsewhere Qt and
// hidapi come from the system.
#if defined(__MINGW32__)
constexpr const char* COMPONENTS = "Qt (LGPLv3), hidapi (BSD), MinGW run-time";
constexpr const char* COMPONENTS_NOTE = "Their licences: THIRD-PARTY-NOTICES.txt";
#elif defined(_WIN32)
// MinGW defines _WIN32 as well, so its own case has to be tested first; this one serves the other
// Windows compilers.
constexpr const char* COMPONENTS = "Built with Qt 6 (LGPLv3) and hidapi (BSD)";
constexpr const char* COMPONENTS_NOTE = "Their licences: THIRD-PARTY-NOTICES.txt";
#else
constexpr const char* COMPONENTS = "Built with Qt 6 (LGPLv3) and hidapi (BSD)";
constexpr const char* COMPONENTS_NOTE = "";
#endif

void draw_panel(Canvas& canvas, const CanvasRect& bounds) {
  canvas.rectangle(bounds, named_color(theme::PANEL_BG), named_color(theme::BORDER_FG));
}

void draw_header(Canvas& canvas, const HeaderLayout& header, const WindowSnapshot& shown) {
  for (const StatusLight which : {StatusLight::Unit, StatusLight::Simulator}) {
    // The position comes from the enumerator's value, so StatusLight must keep the order of the
    // layout's lights.
    canvas.ellipse(header.lights[static_cast<std::size_t>(which)], named_color(status_light_color(which, shown.lights)),
                   named_color(theme::LIGHT_RIM));
  }
  const QString version = QStringLiteral("v") + QString::fromLatin1(VERSION);
  const QFont version_font = window_font(theme::TITLE_POINT_SIZE);
  const QFont title_font = window_font(theme::TITLE_POINT_SIZE, true);
  // A long title (unit, settings file and state) ends in an ellipsis short of the version.
  constexpr int TITLE_GAP = 12;
  // The version is placed by its right edge, so its own width comes off first. In the smallest
  // window, with a version text 50 wide, this is 416 - 50 - 12 - 52 = 302.
  const int title_room =
      header.version.x - QFontMetrics(version_font).horizontalAdvance(version) - TITLE_GAP - header.title.x;
  // Measured with the font the title is drawn in, or the cut would fall in the wrong place. A
  // version text that leaves no room gives a width of 0 rather than a negative one.
  const QString title = QFontMetrics(title_font).elidedText(qs(shown.title), Qt::ElideRight, std::max(title_room, 0));
  const QColor color = named_color(theme::TITLE_FG);
  canvas.text(header.title.x, header.title.y, TextAnchor::West, title, title_font, color);
  canvas.text(header.version.x, header.version.y, TextAnchor::East, version, version_font, color);
  canvas.text(header.menu_glyph.x, header.menu_glyph.y, TextAnchor::East, QString(QChar(0x22EF)),
              window_font(theme::MENU_GLYPH_POINT_SIZE, true), color);
}

void draw_log(Canvas& canvas, const LogLayout& layout, const LogPicture& log) {
  draw_panel(canvas, layout.panel);
  const CanvasRect& content = layout.content;
  for (int i = 0; i < log.scroll.shown; ++i) {
    const std::string& line = log.lines[static_cast<std::size_t>(log.scroll.first) + static_cast<std::size_t>(i)];
    canvas.text(content.x1, content.y1 + LOG_LINE_HEIGHT * i, TextAnchor::NorthWest, qs(line), log.font,
                named_color(theme::TEXT_FG));
  }
  // The placeholder goes where the first line would be; log_scroll shows no lines only when the
  // log is empty.
  if (log.scroll.shown <= 0) {
    canvas.text(content.x1, content.y1, TextAnchor::NorthWest, QStringLiteral("No log messages yet."),
                window_font(theme::LOG_PLACEHOLDER_POINT_SIZE), named_color(theme::MUTED_FG));
  }

  const CanvasRect& track = layout.track;
  // The track is drawn even when every line fits; only the thumb is left out then.
  canvas.rectangle(track, named_color(theme::LOG_TRACK_BG), named_color(theme::BORDER_FG));
  if (const auto& thumb = log.scroll.thumb) {
    // One pixel narrower than the track on each side, so that the track's side borders stay
    // visible. The thumb's own rectangle, used for hit-testing, keeps the full width.
    canvas.rectangle(CanvasRect{track.x1 + 1, thumb->y1, track.x2 - 1, thumb->y2}, named_color(theme::LOG_THUMB_BG),
                     named_color(theme::LOG_THUMB_OUTLINE));
  }
}

void draw_screen(Canvas& canvas, const ScreenLayout& layout, const QImage& picture) {
  // The panel goes first, as the picture lies inside it and would be covered otherwise.
  canvas.rectangle(layout.panel, named_color(theme::SCREEN_PANEL_BG), named_color(theme::BORDER_FG));
  canvas.image(layout.picture, picture);
}

void draw_button(Canvas& canvas, const PlacedButton& placed, const WindowSnapshot& shown) {
  QString label;
  bool active = false;
  switch (placed.button) {
    case WindowButton::Mini:
      label = QStringLiteral("Mini");
      break;
    case WindowButton::Quit:
      // Only the label changes once the bridge has ended; the button is still WindowButton::Quit
      // to button_at and its callers.
      label = shown.bridge_ended ? QStringLiteral("Close") : QStringLiteral("Quit");
      break;
    case WindowButton::CduL:
    case WindowButton::CduC:
    case WindowButton::CduR: {
      // cdu_letter returns nullptr for Mini and Quit, from which a std::string must not be built,
      // so this stays within the three CDU cases.
      const std::string letter = cdu_letter(placed.button);
      label = qs("CDU " + letter);
      // When the active CDU matches no letter, no button is highlighted.
      active = letter == shown.active_cdu;
      break;
    }
  }
  const CanvasRect& bounds = placed.bounds;
  canvas.rectangle(bounds, named_color(active ? theme::BUTTON_ACTIVE_BG : theme::BUTTON_BG),
                   named_color(theme::BORDER_FG));
  canvas.text((bounds.x1 + bounds.x2) / 2, (bounds.y1 + bounds.y2) / 2, TextAnchor::Center, label,
              window_font(theme::BUTTON_POINT_SIZE, active),
              named_color(active ? theme::BUTTON_ACTIVE_TEXT : theme::BUTTON_TEXT));
}

void draw_menu(Canvas& canvas, const MenuLayout& menu, const WindowSnapshot& shown) {
  canvas.rectangle(menu.bounds, named_color(theme::MENU_BG), named_color(theme::BORDER_FG));
  // In the order of MenuItem, as menu_item_at picks an item by its place alone. A missing text
  // would still compile and leave its row blank. Spaces take the tick's place on an option that is
  // off, so its label stays indented.
  const std::array<QString, MENU_ITEM_COUNT> items{
      QStringLiteral("Copy log"),
      shown.debug ? QStringLiteral("\u2713 Debug logging") : QStringLiteral("   Debug logging"),
      shown.window.screen_view ? QStringLiteral("\u2713 CDU screen") : QStringLiteral("   CDU screen"),
      QStringLiteral("Settings\u2026"), QStringLiteral("About")};
  for (std::size_t i = 0; i < items.size(); ++i) {
    canvas.text(menu.items[i].x, menu.items[i].y, TextAnchor::West, items[i], window_font(theme::MENU_POINT_SIZE),
                named_color(theme::TEXT_FG));
  }
  for (const int y : menu.dividers) canvas.line(menu.bounds.x1, y, menu.bounds.x2, y, named_color(theme::BORDER_FG));
}

void draw_about(Canvas& canvas, const AboutLayout& about) {
  draw_panel(canvas, about.bounds);
  const auto [font_credit, licence] = about_credit_lines();
  // Each text carries its AboutLine, which selects the height, so the order of the entries below
  // does not decide where they appear.
  struct Line {
    AboutLine line;
    QString text;
    QFont font;
    const char* color;
  };
  const QFont body = window_font(theme::ABOUT_POINT_SIZE);
  const std::array<Line, ABOUT_LINE_COUNT> lines{{
      {AboutLine::Title, QString::fromLatin1(APPLICATION_TITLE), window_font(theme::ABOUT_TITLE_POINT_SIZE, true),
       theme::TEXT_FG},
      {AboutLine::Version, QStringLiteral("Version ") + QString::fromLatin1(VERSION), body, theme::MUTED_FG},
      {AboutLine::FontCredit, font_credit, body, theme::TEXT_FG},
      {AboutLine::Licence, licence, body, theme::MUTED_FG},
      {AboutLine::Components, QString::fromLatin1(COMPONENTS), body, theme::TEXT_FG},
      {AboutLine::ComponentsNote, QString::fromLatin1(COMPONENTS_NOTE), body, theme::MUTED_FG},
      {AboutLine::CloseHint, QStringLiteral("Click anywhere to close"), window_font(theme::ABOUT_HINT_POINT_SIZE),
       theme::MUTED_FG},
  }};
  for (const auto& line : lines) {
    // An empty text is skipped without closing the gap, since the layout fixes the height of every
    // line.
    if (line.text.isEmpty()) continue;
    canvas.text(about.middle_x, about.lines[static_cast<std::size_t>(line.line)], TextAnchor::Center, line.text,
                line.font, named_color(line.color));
  }
}

}  // namespace

void paint_window(Canvas& canvas, const WindowLayout& layout, const WindowSnapshot& shown, const LogPicture& log,
                  const QImage& screen) {
  // Clears first, then paints back to front: the menu has to come after the log and the buttons it
  // may cover, and the about panel after the menu. In mini mode the layout holds only buttons, so
  // `log` and `screen` go unused.
  canvas.clear();
  if (layout.header) draw_header(canvas, *layout.header, shown);
  if (layout.log) draw_log(canvas, *layout.log, log);
  if (layout.screen) draw_screen(canvas, *layout.screen, screen);
  for (const auto& placed : layout.buttons) draw_button(canvas, placed, shown);
  if (layout.menu) draw_menu(canvas, *layout.menu, shown);
  if (layout.about) draw_about(canvas, *layout.about);
}

namespace {

// A status light in one of its states: the tooltip's first line and the fill.
struct LightLook {
  const char* state;
  // A colour name from the theme, turned into a colour only where it is drawn. Both pointers refer
  // to constants, so nothing here is owned.
  const char* color;
};

// By StatusLight, then by the light's state (UnitLight, SimulatorLight) in declaration order.
constexpr std::array<std::array<LightLook, 4>, 2> LIGHT_LOOKS{{
    {{{"CDU: absent", theme::LIGHT_OFF},
      {"CDU: no permission", theme::LIGHT_FAULT},
      {"CDU: running", theme::LIGHT_GOOD},
      {"CDU: not in use", theme::LIGHT_OFF}}},
    {{{"PSX: connecting", theme::LIGHT_PENDING},
      {"PSX: connected", theme::LIGHT_GOOD},
      {"PSX: link lost", theme::LIGHT_FAULT},
      {"PSX: not connected", theme::LIGHT_OFF}}},
}};

// The look of `which` in the state `lights` has it in; none for a state out of range.
const LightLook* light_look(StatusLight which, const StatusLights& lights) {
  const auto light = static_cast<std::size_t>(which);
  // Each light reads its own enumeration, so the column means something different in each row of
  // the table.
  const std::size_t state =
      which == StatusLight::Unit ? static_cast<std::size_t>(lights.unit) : static_cast<std::size_t>(lights.simulator);
  // The light is checked before it indexes the table, so the order of the two tests matters. A
  // negative value turns into a huge one in the cast and is refused as well.
  if (light >= LIGHT_LOOKS.size() || state >= LIGHT_LOOKS[light].size()) return nullptr;
  return &LIGHT_LOOKS[light][state];
}

}  // namespace

std::string status_light_text(StatusLight which, const StatusLights& lights) {
  const LightLook* look = light_look(which, lights);
  if (look == nullptr) return {};
  // The reason follows on a second line, such as "PSX: link lost" and then the simulator's reason.
  // The line feed is added even when the reason is empty.
  return std::string(look->state) + "\n" + (which == StatusLight::Unit ? lights.unit_reason : lights.simulator_reason);
}

const char* status_light_color(StatusLight which, const StatusLights& lights) {
  const LightLook* look = light_look(which, lights);
  // A state out of range falls back to the colour of a light that is off, so draw_header gets a
  // colour name in every case.
  return look != nullptr ? look->color : theme::LIGHT_OFF;
}

}  // namespace larkspan
