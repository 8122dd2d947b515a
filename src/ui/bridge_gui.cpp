/*
 * Runs the status window as a loop of snapshot, compare and draw. A repeating refresh moves queued
 * log lines in, gathers what the window would show and calls _draw only when that differs from the
 * last drawing; _draw paints the canvas and keeps the layout, which paintEvent and the pointer
 * handlers then rely on. Pointer events become actions through the input part and go to _perform.
 * Closing has two stages: a close request hides the window or asks for a stop, and a later refresh
 * that finds the bridge ended schedules _destroy_window, whose signal lets run() return.
 */
#include "ui/bridge_gui.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QToolTip>
#include <QWheelEvent>

#include "core/app_info.h"
#include "core/status_log.h"
#include "ui/app_icon.h"
#include "ui/window_theme.h"

namespace larkspan {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// The comparison is exact, so every other name, an empty one included, counts as a window that can
// be closed.
bool window_can_be_closed(std::string_view platform_name) {
  return platform_name != "offscreen" && platform_name != "minimal";
}

// device_label is called during construction, through the first title, so it must already be
// callable here.
BridgeGui::BridgeGui(Event& shutdown, RuntimeConfig& runtime, std::function<std::string()> device_label)
    : QWidget(nullptr),
      shutdown_(shutdown),
      runtime_(runtime),
      device_label_(std::move(device_label)),
      canvas_(this),
      log_(this) {
  setWindowTitle(qs(_display_title()));
  // Qt no longer clears the background before painting, so paintEvent has to cover the whole
  // widget itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Without tracking, Qt reports moves only while a button is held, and the hand cursor would not
  // follow a hovering pointer.
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
  WindowFrames::set_up(*this);

  // Each _refresh starts the timer again as its last step, so the interval counts from the end of
  // the work, and a refresh that returns early ends the cycle.
  refresh_timer_.setSingleShot(true);
  refresh_timer_.setInterval(REFRESH_MS);
  connect(&refresh_timer_, &QTimer::timeout, this, &BridgeGui::_refresh);
  refresh_timer_.start();
  // Creates tray_watch_, which show_at_start, set_tray_available and _destroy_window use without a
  // null check.
  set_tray_watch(&QSystemTrayIcon::isSystemTrayAvailable, TrayWatch::Timing{});
}

BridgeGui::~BridgeGui() = default;

void BridgeGui::run() {
  // The signal that ends the loop is emitted once only, so a loop started after it would not be
  // ended by it.
  if (destroyed_) return;
  QEventLoop loop;
  connect(this, &BridgeGui::window_destroyed, &loop, &QEventLoop::quit);
  show_at_start();
  loop.exec();
}

// With start_minimised_ set and a tray present, neither branch shows anything; with no tray, the
// window is minimised and marked to move into a tray that appears later.
void BridgeGui::show_at_start() {
  tray_pending_ = false;
  if (!start_minimised_) {
    show();
  } else if (tray_ == nullptr) {
    showMinimized();
    tray_pending_ = true;
  }
  // Otherwise the window waits in the tray until its icon is clicked.
  if (tray_ == nullptr) tray_watch_->start();
}

// Deleting the old watch also drops its connections, so only the new one can change the tray state
// from here on.
void BridgeGui::set_tray_watch(std::function<bool()> available, TrayWatch::Timing timing) {
  delete tray_watch_;
  tray_watch_ = new TrayWatch(std::move(available), timing, this);
  connect(tray_watch_, &TrayWatch::appeared, this, [this] {
    set_tray_available(true);
    // The icon is docked before the window hides, so there is something to click to get it back. A
    // window that is no longer minimised stays where it is.
    if (tray_pending_ && isMinimized()) hide();
    tray_pending_ = false;
  });
  connect(tray_watch_, &TrayWatch::patience_ended, this, [this] { tray_pending_ = false; });
  set_tray_available(tray_watch_->ask());
}

void BridgeGui::set_window_settings(bool start_minimised, bool close_to_tray) {
  start_minimised_ = start_minimised;
  close_to_tray_ = close_to_tray;
}

// Safe to repeat with the same value: a second true keeps the existing icon, and false without an
// icon deletes a null pointer, which does nothing.
void BridgeGui::set_tray_available(bool available) {
  if (!available) {
    delete tray_;
    tray_ = nullptr;
    return;
  }
  if (tray_ != nullptr) return;
  tray_watch_->stop();
  tray_ = new QSystemTrayIcon(app_icon(), this);
  tray_->setToolTip(QString::fromLatin1(GUI_APPLICATION_TITLE));
  auto* menu = new QMenu(this);
  connect(menu->addAction(QStringLiteral("Show")), &QAction::triggered, this, &BridgeGui::bring_to_front);
  connect(menu->addAction(QStringLiteral("Quit")), &QAction::triggered, this, &BridgeGui::quit);
  tray_->setContextMenu(menu);
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) bring_to_front();
  });
  tray_->show();
}

void BridgeGui::bring_to_front() {
  if (destroyed_) return;
  // Clears the mark first, so that a tray appearing later does not hide a window the user has just
  // asked for.
  tray_pending_ = false;
  // show() alone would leave a minimised window minimised; showNormal() clears that state.
  if (isMinimized()) {
    showNormal();
  } else {
    show();
  }
  raise();
  activateWindow();
}

void BridgeGui::quit() {
  if (destroyed_) return;
  _press_button(WindowButton::Quit);
}

// The pointer is kept without ownership and read at each refresh, so the state must outlive its
// use here; nullptr counts as not ended.
void BridgeGui::set_bridge_thread(const BridgeThreadState* bridge_thread) { bridge_thread_ = bridge_thread; }

void BridgeGui::add_log(const std::string& message) { log_.queue(message); }

bool BridgeGui::_bridge_ended() const { return bridge_thread_ != nullptr && !bridge_thread_->alive(); }

void BridgeGui::set_settings_name(std::string name) {
  settings_name_ = std::move(name);
  setWindowTitle(qs(_display_title()));
}

void BridgeGui::set_unit_state(std::function<UnitState()> unit_state) { unit_state_ = std::move(unit_state); }

void BridgeGui::set_status_lights(std::function<StatusLights()> status_lights) {
  status_lights_ = std::move(status_lights);
}

void BridgeGui::restore_placement(const WindowPlacement& placement) {
  std::vector<QRect> screens;
  for (const QScreen* screen : QGuiApplication::screens()) screens.push_back(screen->availableGeometry());
  frames_.restore(*this, placement, screens);
}

void BridgeGui::set_placement_saver(std::function<void(const WindowPlacement&)> save) {
  save_placement_ = std::move(save);
}

WindowPlacement BridgeGui::placement() const {
  // Wayland tells no window its place on the desktop, nor lets it choose one.
  return frames_.placement(*this, !QGuiApplication::platformName().startsWith(QStringLiteral("wayland")));
}

void BridgeGui::_save_placement() {
  if (save_placement_) save_placement_(placement());
}

void BridgeGui::set_outside_stop(std::function<bool()> ends_program) { outside_stop_ = std::move(ends_program); }

// With label "A", settings name "b" and state Starting, the application title is followed by " - A
// - b (starting)". With no unit_state_ function the unit counts as Running and gets no suffix.
std::string BridgeGui::_display_title() const {
  std::string title = std::string(GUI_APPLICATION_TITLE) + " - " + device_label_();
  if (!settings_name_.empty()) title += " - " + settings_name_;
  switch (unit_state_ ? unit_state_() : UnitState::Running) {
    case UnitState::Running:
      break;
    case UnitState::Waiting:
      title += " (waiting for the CDU)";
      break;
    case UnitState::Starting:
      title += " (starting)";
      break;
  }
  return title;
}

std::vector<std::pair<std::string, CanvasRect>> BridgeGui::button_bounds() const {
  std::vector<std::pair<std::string, CanvasRect>> named;
  if (!layout_) return named;
  for (const auto& placed : layout_->buttons) named.emplace_back(window_button_name(placed.button), placed.bounds);
  return named;
}

std::optional<CanvasRect> BridgeGui::button_bounds(const std::string& name) const {
  if (!layout_) return std::nullopt;
  for (const auto& placed : layout_->buttons) {
    if (name == window_button_name(placed.button)) return placed.bounds;
  }
  return std::nullopt;
}

std::optional<CanvasRect> BridgeGui::menu_button_bounds() const {
  if (!layout_ || !layout_->header) return std::nullopt;
  return layout_->header->menu_glyph_hit;
}

std::optional<CanvasRect> BridgeGui::menu_bounds() const {
  if (!layout_ || !layout_->menu) return std::nullopt;
  return layout_->menu->bounds;
}

std::optional<CanvasRect> BridgeGui::about_bounds() const {
  if (!layout_ || !layout_->about) return std::nullopt;
  return layout_->about->bounds;
}

std::optional<ScreenLayout> BridgeGui::screen_bounds() const {
  if (!layout_) return std::nullopt;
  return layout_->screen;
}

void BridgeGui::set_screen_page(const ScreenPage* page) { screen_page_ = page; }

std::optional<CanvasRect> BridgeGui::log_track_bounds() const {
  if (!layout_ || !layout_->log) return std::nullopt;
  return layout_->log->track;
}

// The menu, about box and screen view count as open in full mode only; their flags are left
// untouched, so mini mode masks them without resetting them.
WindowState BridgeGui::_window_state() const {
  const bool full = !frames_.mini();
  return WindowState{full ? WindowMode::Full : WindowMode::Mini, menu_open_ && full, about_open_ && full,
                     screen_view_open_ && full};
}

// Fields for parts that are not on show keep their defaults, so a change in them makes no
// difference to the comparison in _refresh and causes no redraw.
WindowSnapshot BridgeGui::_snapshot() const {
  WindowSnapshot shown;
  shown.width = width();
  shown.height = height();
  shown.window = _window_state();
  shown.active_cdu = runtime_.get_active_cdu();
  if (frames_.mini()) return shown;  // the CDU buttons alone
  shown.title = _display_title();
  if (status_lights_) shown.lights = status_lights_();
  shown.bridge_ended = _bridge_ended();
  // The debug state is recorded only while the menu is open, so switching it with the menu closed
  // does not redraw.
  shown.debug = menu_open_ && DEBUG.load();
  if (screen_view_open_) {
    // A still page costs one comparison per refresh; only a new one redraws. The log, hidden
    // meanwhile, keeps its lines without redrawing.
    if (screen_page_ != nullptr) shown.screen_revision = screen_page_->revision();
    return shown;
  }
  shown.log_revision = log_.revision();
  shown.log_scroll_offset = log_.scroll_offset();
  return shown;
}

// ---- Drawing -------------------------------------------------------------------------

void BridgeGui::_draw() {
  WindowSnapshot shown = _snapshot();
  const WindowLayout layout = window_layout(shown.width, shown.height, shown.window);
  const LogPicture log = log_.picture(layout.log);
  // Drawing the log may change its offset; with the earlier value kept in drawn_, the next refresh
  // would see a difference and redraw for nothing.
  if (layout.log) shown.log_scroll_offset = log_.scroll_offset();  // as clamped for the drawing
  QImage screen;
  if (layout.screen) {
    std::uint64_t revision = 0;
    // The revision is fetched along with the cells and replaces the snapshot's, because another
    // thread may show a new page in between. drawn_ then names the page really painted, and a
    // newer one is noticed at the next refresh.
    const std::vector<DisplayCell> cells =
        screen_page_ != nullptr ? screen_page_->cells(&revision) : std::vector<DisplayCell>(SCREEN_CELLS);
    shown.screen_revision = revision;
    screen = screen_view_.picture(cells, revision);
  }
  paint_window(canvas_, layout, shown, log, screen);

  // Kept together: layout_ serves hit tests and tooltips, drawn_ the next comparison, so both
  // describe the same picture.
  layout_ = layout;
  drawn_ = shown;
  ++draw_count_;
  update();
}

void BridgeGui::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.fillRect(rect(), named_color(theme::WINDOW_BG));
  canvas_.paint(painter);
}

void BridgeGui::resizeEvent(QResizeEvent* event) {
  // Draws at once, since waiting for the refresh would leave the canvas and hit areas at the old
  // size for a while.
  QWidget::resizeEvent(event);
  _draw();
}

// ---- Events --------------------------------------------------------------------------

void BridgeGui::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) _on_click(event->position().toPoint());
}

// The second press of a double-click arrives here only; it is not a press.
void BridgeGui::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) _on_double_click(event->position().toPoint());
}

void BridgeGui::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) _on_release();
}

void BridgeGui::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton) {
    _on_drag(event->position().toPoint(), event->globalPosition().toPoint());
  } else {
    _on_motion(event->position().toPoint());
  }
}

void BridgeGui::wheelEvent(QWheelEvent* event) {
  // Only vertical turns scroll the log: events without a vertical delta are horizontal
  // scrolling or the begin and end marks of a touchpad gesture.
  const int delta = event->angleDelta().y();
  if (delta != 0) _on_mousewheel(delta);
  event->accept();
}

bool BridgeGui::event(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QWidget::event(event);
  const auto* help = static_cast<QHelpEvent*>(event);
  const std::optional<StatusLight> light =
      layout_ ? status_light_at(*layout_, help->pos().x(), help->pos().y()) : std::nullopt;
  if (!light) {
    QToolTip::hideText();
    event->ignore();
    return true;
  }
  // Takes the lights as last painted, so the tooltip agrees with the colours on screen even if the
  // state has changed since.
  const StatusLights lights = drawn_ ? drawn_->lights : StatusLights{};
  QToolTip::showText(help->globalPos(), QString::fromStdString(status_light_text(*light, lights)), this);
  return true;
}

// Refuses the close until _destroy_window has set destroyed_; before that, the event only hides
// the window or starts a stop.
void BridgeGui::closeEvent(QCloseEvent* event) {
  if (destroyed_) {
    event->accept();
    return;
  }
  event->ignore();
  // Without a tray there is nowhere to close to: the close box quits as always.
  if (close_to_tray_ && tray_ != nullptr) {
    hide();
    return;
  }
  request_stop();
}

// Holds a pointer into layout_, null before the first drawing, so a target is built afresh for
// each event and not stored.
PointerTarget BridgeGui::_pointer_target() const {
  return PointerTarget{layout_ ? &*layout_ : nullptr, log_.thumb(), _window_state()};
}

void BridgeGui::_on_click(QPoint pos) { _perform(input_.press(_pointer_target(), pos)); }

void BridgeGui::_on_double_click(QPoint pos) { _perform(input_.double_click(_pointer_target(), pos)); }

void BridgeGui::_on_release() { input_.release(); }

void BridgeGui::_on_drag(QPoint pos, QPoint global_pos) { _perform(input_.drag(_pointer_target(), pos, global_pos)); }

void BridgeGui::_on_motion(QPoint pos) {
  if (WindowInput::hand_at(_pointer_target(), pos)) {
    setCursor(Qt::PointingHandCursor);
  } else {
    unsetCursor();
  }
}

void BridgeGui::_on_mousewheel(int delta) { _perform(WindowInput::wheel(_pointer_target(), delta)); }

void BridgeGui::_refresh() {
  if (destroyed_) return;
  // Comes before the snapshot, so that new lines show up in this refresh and not the next.
  log_.take_queued();
  setWindowTitle(qs(_display_title()));
  // The bridge's end alone does not close the window: either close_when_stopped_ or the outside
  // stop must hold as well. Returning without restarting the timer means the closing is scheduled
  // once.
  if (_bridge_ended() && (close_when_stopped_ || (outside_stop_ && outside_stop_()))) {
    QTimer::singleShot(CLOSE_DELAY_MS, this, &BridgeGui::_destroy_window);
    return;
  }
  // An idle window costs no drawing: only a change to something shown redraws.
  if (!drawn_ || _snapshot() != *drawn_) _draw();
  refresh_timer_.start();
}

void BridgeGui::_destroy_window() {
  if (destroyed_) return;
  // Set before close(), because closeEvent would otherwise refuse it, and it also turns a second
  // call into a no-op.
  destroyed_ = true;
  refresh_timer_.stop();
  tray_watch_->stop();
  // Saved while the window still stands, so the saver gets its last mode and place.
  _save_placement();
  if (tray_ != nullptr) tray_->hide();
  if (settings_dialog_) settings_dialog_->close();
  close();
  // Comes last because it ends the loop in run(), after which the caller carries on.
  emit window_destroyed();
}

}  // namespace larkspan
