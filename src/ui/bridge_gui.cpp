#include "ui/bridge_gui.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <iostream>

#include "core/app_info.h"
#include "core/error.h"
#include "core/status_log.h"
#include "ui/window_theme.h"

namespace larkspan {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Reports a failure of the PSX link inside a window action; the window carries on.
void report_link_failure(const char* action, const std::exception& error) {
  std::cerr << "[GUI] " << action << " failed: " << describe_error(error) << std::endl;
}

}  // namespace

bool window_can_be_closed(std::string_view platform_name) {
  return platform_name != "offscreen" && platform_name != "minimal";
}

BridgeGui::BridgeGui(Event& shutdown, RuntimeConfig& runtime, std::function<std::string()> device_label)
    : QWidget(nullptr),
      shutdown_(shutdown),
      runtime_(runtime),
      device_label_(std::move(device_label)),
      canvas_(this),
      log_(this) {
  install_font_substitutes();
  setWindowTitle(qs(_display_title()));
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
  WindowFrames::set_up(*this);

  refresh_timer_.setSingleShot(true);
  refresh_timer_.setInterval(REFRESH_MS);
  connect(&refresh_timer_, &QTimer::timeout, this, &BridgeGui::_refresh);
  refresh_timer_.start();
}

BridgeGui::~BridgeGui() = default;

void BridgeGui::run() {
  if (destroyed_) return;
  QEventLoop loop;
  connect(this, &BridgeGui::window_destroyed, &loop, &QEventLoop::quit);
  show();
  loop.exec();
}

void BridgeGui::set_bridge_thread(const BridgeThreadState* bridge_thread) { bridge_thread_ = bridge_thread; }

void BridgeGui::set_psx_sender(std::shared_ptr<PsxLink> link) {
  std::lock_guard guard(psx_sender_lock_);
  psx_sender_ = std::move(link);
}

std::shared_ptr<PsxLink> BridgeGui::_psx_sender() const {
  std::lock_guard guard(psx_sender_lock_);
  return psx_sender_;
}

void BridgeGui::add_log(const std::string& message) { log_.queue(message); }

bool BridgeGui::_bridge_ended() const { return bridge_thread_ != nullptr && !bridge_thread_->alive(); }

void BridgeGui::set_settings_name(std::string name) {
  settings_name_ = std::move(name);
  setWindowTitle(qs(_display_title()));
}

void BridgeGui::set_unit_state(std::function<UnitState()> unit_state) { unit_state_ = std::move(unit_state); }

void BridgeGui::set_outside_stop(std::function<bool()> ends_program) { outside_stop_ = std::move(ends_program); }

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

std::optional<CanvasRect> BridgeGui::log_track_bounds() const {
  if (!layout_ || !layout_->log) return std::nullopt;
  return layout_->log->track;
}

WindowState BridgeGui::_window_state() const {
  return WindowState{frames_.mini() ? WindowMode::Mini : WindowMode::Full, menu_open_ && !frames_.mini(),
                     about_open_ && !frames_.mini()};
}

WindowSnapshot BridgeGui::_snapshot() const {
  WindowSnapshot shown;
  shown.width = width();
  shown.height = height();
  shown.window = _window_state();
  shown.active_cdu = runtime_.get_active_cdu();
  if (frames_.mini()) return shown;  // the CDU buttons alone
  shown.title = _display_title();
  shown.bridge_ended = _bridge_ended();
  shown.debug = menu_open_ && DEBUG.load();
  shown.log_revision = log_.revision();
  shown.log_scroll_offset = log_.scroll_offset();
  return shown;
}

// ---- Drawing -------------------------------------------------------------------------

void BridgeGui::_draw() {
  WindowSnapshot shown = _snapshot();
  const WindowLayout layout = window_layout(shown.width, shown.height, shown.window);
  const LogPicture log = log_.picture(layout.log);
  if (layout.log) shown.log_scroll_offset = log_.scroll_offset();  // as clamped for the drawing
  paint_window(canvas_, layout, shown, log);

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

void BridgeGui::closeEvent(QCloseEvent* event) {
  if (destroyed_) {
    event->accept();
    return;
  }
  request_stop();
  event->ignore();
}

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

void BridgeGui::_perform(const WindowAction& action) {
  using Kind = WindowAction::Kind;
  switch (action.kind) {
    case Kind::None:
      break;
    case Kind::CloseAbout:
      _close_about();
      break;
    case Kind::ToggleMenu:
      menu_open_ = !menu_open_;
      _draw();
      break;
    case Kind::CloseMenu:
      menu_open_ = false;
      _draw();
      break;
    case Kind::ChooseMenuItem:
      _choose_menu_item(action.item);
      break;
    case Kind::PressButton:
      _press_button(action.button);
      break;
    case Kind::ScrollLog:
      _scroll_log(action.lines);
      break;
    case Kind::DragLogThumb:
      _drag_log_thumb(action.point.y());
      break;
    case Kind::MoveWindow:
      move(action.point);
      break;
    case Kind::ToggleMini:
      _toggle_mini_mode();
      break;
  }
}

void BridgeGui::_choose_menu_item(MenuItem item) {
  switch (item) {
    case MenuItem::CopyLog:
      _copy_log_to_clipboard();
      break;
    case MenuItem::DebugLogging:
      _toggle_debug();
      break;
    case MenuItem::About:
      _show_about();
      break;
  }
}

void BridgeGui::_press_button(WindowButton button) {
  switch (button) {
    case WindowButton::Quit:
      if (_bridge_ended()) {
        _destroy_window();
      } else {
        request_stop();
      }
      break;
    case WindowButton::Mini:
      _toggle_mini_mode();
      break;
    case WindowButton::CduL:
    case WindowButton::CduC:
    case WindowButton::CduR:
      _select_cdu(cdu_letter(button));
      break;
  }
}

// ---- Actions -------------------------------------------------------------------------

void BridgeGui::_select_cdu(const std::string& cdu) {
  if (stopping_) return;
  const auto link = _psx_sender();
  if (!link) return;
  try {
    if (link->set_active_cdu(cdu)) _draw();
  } catch (const std::exception& error) {
    report_link_failure("CDU selection", error);
  }
}

void BridgeGui::_toggle_debug() {
  const bool enabled = !DEBUG.load();
  DEBUG.store(enabled);
  log(enabled ? "[CONFIG] Debug logging enabled" : "[CONFIG] Debug logging disabled");
  menu_open_ = false;
  _draw();
}

void BridgeGui::_copy_log_to_clipboard() {
  QGuiApplication::clipboard()->setText(qs(log_.text()));
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  menu_open_ = false;
  _draw();
}

void BridgeGui::_show_about() {
  menu_open_ = false;
  about_open_ = true;
  if (_call_link("Opening the about panel", &PsxLink::show_about_overlay)) _draw();
}

void BridgeGui::_close_about() {
  if (!about_open_) return;
  about_open_ = false;
  if (_call_link("Closing the about panel", &PsxLink::hide_about_overlay)) _draw();
}

bool BridgeGui::_call_link(const char* action, void (PsxLink::*operation)()) {
  const auto link = _psx_sender();
  if (!link) return true;
  try {
    ((*link).*operation)();
    return true;
  } catch (const std::exception& error) {
    report_link_failure(action, error);
    return false;
  }
}

void BridgeGui::request_stop() {
  if (stopping_) {
    close_when_stopped_ = true;
    return;
  }
  stopping_ = true;
  close_when_stopped_ = true;
  shutdown_.set();
  _draw();
}

void BridgeGui::_append_log(const std::string& message) { log_.append(message); }

std::vector<std::string> BridgeGui::_wrap_log_line(const std::string& text, int max_width) const {
  return log_.wrap_line(text, max_width);
}

std::vector<std::string> BridgeGui::_wrapped_log_lines() const { return log_.wrapped_lines(); }

int BridgeGui::_visible_log_line_count() const { return scroll_log_line_count(log_track_bounds()); }

void BridgeGui::_scroll_log(int delta) {
  if (frames_.mini()) return;
  log_.scroll(delta, log_track_bounds());
  _draw();
}

void BridgeGui::_drag_log_thumb(int pointer_y) {
  const auto track = log_track_bounds();
  if (track && log_.drag_thumb(*track, pointer_y)) _draw();
}

void BridgeGui::_toggle_mini_mode() {
  menu_open_ = false;
  about_open_ = false;
  frames_.toggle(*this);
  _draw();
}

void BridgeGui::_refresh() {
  if (destroyed_) return;
  log_.take_queued();
  setWindowTitle(qs(_display_title()));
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
  destroyed_ = true;
  refresh_timer_.stop();
  close();
  emit window_destroyed();
}

}  // namespace larkspan
