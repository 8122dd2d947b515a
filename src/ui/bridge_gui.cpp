#include "ui/bridge_gui.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <array>
#include <iostream>

#include "core/app_info.h"
#include "core/error.h"
#include "core/status_log.h"

namespace larkspan {

namespace {

constexpr int MARGIN = 16;
constexpr int HEADER_MIDDLE_Y = 25;
constexpr int LOG_TOP = 49;
constexpr int BUTTON_WIDTH = 70;
constexpr int BUTTON_PITCH = 78;
constexpr int MODE_GAP = 18;
constexpr int QUIT_WIDTH = 88;
constexpr int MINI_BUTTON_Y1 = 8;
constexpr int MINI_BUTTON_Y2 = 38;
constexpr int MENU_WIDTH = 170;
constexpr int MENU_TOP = 42;
constexpr int MENU_ITEM_HEIGHT = 30;
constexpr int MENU_ITEM_COUNT = 3;
constexpr int ABOUT_SIDE = 52;
constexpr int ABOUT_TOP = 105;
constexpr int ABOUT_BOTTOM_GAP = 80;
constexpr int MAX_WINDOW_SIZE = 10000;
constexpr std::array<const char*, 3> CDU_LETTERS{"L", "C", "R"};

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The font credit, "B612 Mono, SIL Open Font License 1.1", in two lines: the font after
// "Larkspan MCDU font", the licence below it. As one line it is wider than the about panel.
std::pair<QString, QString> about_credit_lines() {
  const QString credit = QString::fromUtf8(FONT_CREDIT);
  const qsizetype comma = credit.indexOf(QStringLiteral(", "));
  const QString font = comma < 0 ? credit : credit.left(comma);
  const QString licence = comma < 0 ? QString() : credit.mid(comma + 2);
  return {QStringLiteral("Larkspan MCDU font: ") + font, licence};
}

// Reports a failure of the PSX link inside a window action; the window carries on.
void report_link_failure(const char* action, const std::exception& error) {
  std::cerr << "[GUI] " << action << " failed: " << describe_error(error) << std::endl;
}

}  // namespace

void install_font_substitutes() {
  static std::once_flag once;
  std::call_once(once, [] {
    QFont::insertSubstitutions(
        QStringLiteral("Helvetica"),
        {QStringLiteral("Helvetica Neue"), QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
         QStringLiteral("DejaVu Sans"), QStringLiteral("Nimbus Sans")});
    const QStringList mono{QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
                           QStringLiteral("Courier New")};
    QFont::insertSubstitutions(QStringLiteral("Consolas"), QStringList{QStringLiteral("Menlo")} + mono);
    QFont::insertSubstitutions(QStringLiteral("Menlo"), QStringList{QStringLiteral("Monaco")} + mono);
  });
}

QFont window_font(int point_size, bool bold) {
  QFont font(QStringLiteral("Helvetica"));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(point_size);
  font.setBold(bold);
  return font;
}

QFont log_view_font() {
  QFont font(QString::fromLatin1(LOG_FONT_FAMILY));
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  font.setPointSize(LOG_FONT_POINT_SIZE);
  return font;
}

BridgeGui::BridgeGui(Event& shutdown, RuntimeConfig& runtime, std::function<std::string()> device_label)
    : QWidget(nullptr), shutdown_(shutdown), runtime_(runtime), device_label_(std::move(device_label)), canvas_(this) {
  install_font_substitutes();
  log_font_ = log_view_font();
  setWindowTitle(qs(_display_title()));
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
  setMinimumSize(FULL_WIDTH, FULL_HEIGHT);
  setMaximumSize(MAX_WINDOW_SIZE, MAX_WINDOW_SIZE);
  resize(FULL_WIDTH, FULL_HEIGHT);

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

void BridgeGui::add_log(const std::string& message) {
  std::lock_guard guard(log_queue_lock_);
  log_queue_.push_back(message);
}

std::vector<std::string> BridgeGui::_take_queued_messages() {
  std::lock_guard guard(log_queue_lock_);
  std::vector<std::string> messages(std::make_move_iterator(log_queue_.begin()),
                                    std::make_move_iterator(log_queue_.end()));
  log_queue_.clear();
  return messages;
}

bool BridgeGui::_bridge_ended() const { return bridge_thread_ != nullptr && !bridge_thread_->alive(); }

std::string BridgeGui::_display_title() const { return std::string(GUI_APPLICATION_TITLE) + " - " + device_label_(); }

std::optional<CanvasRect> BridgeGui::button_bounds(const std::string& name) const {
  for (const auto& [key, bounds] : button_bounds_) {
    if (key == name) return bounds;
  }
  return std::nullopt;
}

// ---- Drawing -------------------------------------------------------------------------

void BridgeGui::_draw() {
  const int width = std::max(this->width(), mini_mode_ ? MINI_WIDTH : FULL_WIDTH);
  const int height = std::max(this->height(), mini_mode_ ? MINI_HEIGHT : FULL_HEIGHT);

  canvas_.clear();
  button_bounds_.clear();
  log_thumb_bounds_.reset();
  log_track_bounds_.reset();
  menu_button_bounds_.reset();

  if (mini_mode_) {
    menu_bounds_.reset();
    about_bounds_.reset();
    _draw_cdu_buttons(MARGIN, MINI_BUTTON_Y1, MINI_BUTTON_Y2, false);
    update();
    return;
  }

  const int right = width - MARGIN;
  canvas_.text(MARGIN, HEADER_MIDDLE_Y, TextAnchor::West, qs(_display_title()), window_font(15, true),
               named_colour(TITLE_FG));
  canvas_.text(right - 28, HEADER_MIDDLE_Y, TextAnchor::East, QStringLiteral("v") + QString::fromLatin1(VERSION),
               window_font(15), named_colour(TITLE_FG));
  canvas_.text(right, HEADER_MIDDLE_Y, TextAnchor::East, QString(QChar(0x22EF)), window_font(18, true),
               named_colour(TITLE_FG));
  menu_button_bounds_ = CanvasRect{right - 22, 10, right + 2, 40};

  const int button_y1 = height - 46;
  const int button_y2 = height - 16;
  _draw_log(MARGIN, right, LOG_TOP, height - 59);
  _draw_cdu_buttons(MARGIN, button_y1, button_y2, true);
  _draw_button("QUIT", CanvasRect{right - QUIT_WIDTH, button_y1, right, button_y2},
               _bridge_ended() ? QStringLiteral("Close") : QStringLiteral("Quit"), false);
  _draw_menu(right);
  _draw_about(width, height);
  update();
}

void BridgeGui::_panel(const CanvasRect& bounds) {
  canvas_.rectangle(bounds, named_colour(PANEL_BG), named_colour(BORDER_FG));
}

void BridgeGui::_draw_button(const std::string& name, const CanvasRect& bounds, const QString& label, bool active) {
  canvas_.rectangle(bounds, named_colour(active ? BUTTON_ACTIVE_BG : BUTTON_BG), named_colour(BORDER_FG));
  canvas_.text((bounds.x1 + bounds.x2) / 2, (bounds.y1 + bounds.y2) / 2, TextAnchor::Center, label,
               window_font(12, active), named_colour(active ? BUTTON_ACTIVE_TEXT : BUTTON_TEXT));
  button_bounds_.emplace_back(name, bounds);
}

void BridgeGui::_draw_cdu_buttons(int margin, int button_y1, int button_y2, bool include_mode) {
  const std::string active = runtime_.get_active_cdu();
  for (int index = 0; index < static_cast<int>(CDU_LETTERS.size()); ++index) {
    const std::string letter = CDU_LETTERS[static_cast<std::size_t>(index)];
    const int x1 = margin + index * BUTTON_PITCH;
    _draw_button(letter, CanvasRect{x1, button_y1, x1 + BUTTON_WIDTH, button_y2}, qs("CDU " + letter),
                 letter == active);
  }
  if (include_mode) {
    const int x1 = margin + 3 * BUTTON_PITCH + MODE_GAP;
    _draw_button("MODE", CanvasRect{x1, button_y1, x1 + BUTTON_WIDTH, button_y2}, QStringLiteral("Mini"), false);
  }
}

void BridgeGui::_draw_menu(int right) {
  if (!menu_open_) {
    menu_bounds_.reset();
    return;
  }
  const CanvasRect bounds{right - MENU_WIDTH, MENU_TOP, right, MENU_TOP + MENU_ITEM_COUNT * MENU_ITEM_HEIGHT};
  canvas_.rectangle(bounds, named_colour(MENU_BG), named_colour(BORDER_FG));
  menu_bounds_ = bounds;
  const std::array<QString, MENU_ITEM_COUNT> items{
      QStringLiteral("Copy log"),
      DEBUG.load() ? QStringLiteral("\u2713 Debug logging") : QStringLiteral("   Debug logging"),
      QStringLiteral("About")};
  for (int i = 0; i < MENU_ITEM_COUNT; ++i) {
    canvas_.text(right - 160, MENU_TOP + 15 + MENU_ITEM_HEIGHT * i, TextAnchor::West,
                 items[static_cast<std::size_t>(i)], window_font(11), named_colour(TEXT_FG));
  }
  for (int i = 1; i < MENU_ITEM_COUNT; ++i) {
    const int y = MENU_TOP + MENU_ITEM_HEIGHT * i;
    canvas_.line(bounds.x1, y, bounds.x2, y, named_colour(BORDER_FG));
  }
}

void BridgeGui::_draw_about(int width, int height) {
  if (!about_open_) {
    about_bounds_.reset();
    return;
  }
  const CanvasRect bounds{ABOUT_SIDE, ABOUT_TOP, width - ABOUT_SIDE, height - ABOUT_BOTTOM_GAP};
  _panel(bounds);
  about_bounds_ = bounds;
  const int middle = (bounds.x1 + bounds.x2) / 2;
  canvas_.text(middle, bounds.y1 + 32, TextAnchor::Center, QString::fromLatin1(APPLICATION_TITLE),
               window_font(14, true), named_colour(TEXT_FG));
  canvas_.text(middle, bounds.y1 + 62, TextAnchor::Center, QStringLiteral("Version ") + QString::fromLatin1(VERSION),
               window_font(11), named_colour(MUTED_FG));
  const auto [font_credit, licence] = about_credit_lines();
  canvas_.text(middle, bounds.y1 + 100, TextAnchor::Center, font_credit, window_font(11), named_colour(TEXT_FG));
  canvas_.text(middle, bounds.y1 + 126, TextAnchor::Center, licence, window_font(11), named_colour(MUTED_FG));
  canvas_.text(middle, bounds.y2 - 20, TextAnchor::Center, QStringLiteral("Click anywhere to close"), window_font(10),
               named_colour(MUTED_FG));
}

void BridgeGui::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.fillRect(rect(), named_colour(WINDOW_BG));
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

void BridgeGui::_on_click(QPoint pos) {
  if (!mini_mode_) {
    _on_full_click(pos);
    return;
  }
  for (const auto& [name, bounds] : button_bounds_) {
    if (bounds.contains(pos.x(), pos.y())) {
      _select_cdu(name);
      return;
    }
  }
  mini_drag_anchor_ = pos;
}

void BridgeGui::_on_full_click(QPoint pos) {
  const int x = pos.x();
  const int y = pos.y();
  if (about_open_) {
    _close_about();
    return;
  }
  if (menu_button_bounds_ && menu_button_bounds_->contains(x, y)) {
    menu_open_ = !menu_open_;
    _draw();
    return;
  }
  if (menu_open_) {
    if (menu_bounds_ && menu_bounds_->contains(x, y)) {
      const int item = (y - MENU_TOP) / MENU_ITEM_HEIGHT;
      if (item == 0) {
        _copy_log_to_clipboard();
      } else if (item == 1) {
        _toggle_debug();
      } else {
        _show_about();
      }
    } else {
      menu_open_ = false;
      _draw();
    }
    return;
  }
  if (log_thumb_bounds_ && log_thumb_bounds_->contains(x, y)) {
    log_dragging_ = true;
    return;
  }
  if (log_track_bounds_ && log_track_bounds_->contains(x, y)) {
    if (log_thumb_bounds_) _scroll_log(log_track_step(*log_thumb_bounds_, y));
    return;
  }
  for (const auto& [name, bounds] : button_bounds_) {
    if (!bounds.contains(x, y)) continue;
    if (name == "QUIT") {
      if (_bridge_ended()) {
        _destroy_window();
      } else {
        request_stop();
      }
    } else if (name == "MODE") {
      _toggle_mini_mode();
    } else {
      _select_cdu(name);
    }
    return;
  }
}

void BridgeGui::_on_double_click(QPoint pos) {
  if (!mini_mode_) return;
  for (const auto& entry : button_bounds_) {
    if (entry.second.contains(pos.x(), pos.y())) return;
  }
  mini_drag_anchor_.reset();
  _toggle_mini_mode();
}

void BridgeGui::_on_release() {
  log_dragging_ = false;
  mini_drag_anchor_.reset();
}

void BridgeGui::_on_drag(QPoint pos, QPoint global_pos) {
  if (mini_mode_) {
    if (mini_drag_anchor_) move(global_pos - *mini_drag_anchor_);
    return;
  }
  if (!log_dragging_ || !log_track_bounds_) return;
  const auto offset = log_drag_offset(*log_track_bounds_, _visible_log_line_count(),
                                      static_cast<int>(_wrapped_log_lines().size()), pos.y());
  if (!offset) return;
  log_scroll_offset_ = *offset;
  _draw();
}

void BridgeGui::_on_motion(QPoint pos) {
  const int x = pos.x();
  const int y = pos.y();
  bool hand = !mini_mode_ && menu_button_bounds_ && menu_button_bounds_->contains(x, y);
  for (const auto& entry : button_bounds_) {
    hand = hand || entry.second.contains(x, y);
  }
  hand = hand || (!mini_mode_ && log_thumb_bounds_ && log_thumb_bounds_->contains(x, y));
  if (hand) {
    setCursor(Qt::PointingHandCursor);
  } else {
    unsetCursor();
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
  std::string text;
  for (std::size_t i = 0; i < log_lines_.size(); ++i) {
    if (i > 0) text += '\n';
    text += log_lines_[i];
  }
  QGuiApplication::clipboard()->setText(qs(text));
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

void BridgeGui::_toggle_mini_mode() {
  menu_open_ = false;
  about_open_ = false;
  if (!mini_mode_) {
    full_geometry_ = FullGeometry{size(), pos()};
    const QPoint target = mini_geometry_.value_or(pos());
    hide();
    mini_mode_ = true;
    Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
#if defined(_WIN32)
    // A tool window stays off the task bar.
    flags |= Qt::Tool;
#endif
    setWindowFlags(flags);
    setMinimumSize(MINI_WIDTH, MINI_HEIGHT);
    setMaximumSize(MINI_WIDTH, MINI_HEIGHT);
    // Without a frame the window's geometry is its screen rectangle; this avoids the frame
    // size the framed window left behind.
    setGeometry(QRect(target, QSize(MINI_WIDTH, MINI_HEIGHT)));
    show();
    raise();
#if defined(__APPLE__)
    // The window server may drop the level while the window is re-created; set it again.
    QTimer::singleShot(0, this, [this] {
      if (mini_mode_ && windowHandle() != nullptr) windowHandle()->setFlag(Qt::WindowStaysOnTopHint, true);
    });
#endif
  } else {
    mini_geometry_ = pos();
    hide();
    mini_mode_ = false;
    setWindowFlags(Qt::Window);
    setMinimumSize(FULL_WIDTH, FULL_HEIGHT);
    setMaximumSize(MAX_WINDOW_SIZE, MAX_WINDOW_SIZE);
    resize(full_geometry_.size);
    if (full_geometry_.position) move(*full_geometry_.position);
    show();
    // The frame is known only once shown; place it again should it have shifted the window.
    if (full_geometry_.position && pos() != *full_geometry_.position) move(*full_geometry_.position);
    raise();
    activateWindow();
  }
  _draw();
}

void BridgeGui::_refresh() {
  if (destroyed_) return;
  for (const auto& message : _take_queued_messages()) _append_log(message);
  setWindowTitle(qs(_display_title()));
  if (_bridge_ended() && close_when_stopped_) {
    QTimer::singleShot(CLOSE_DELAY_MS, this, &BridgeGui::_destroy_window);
    return;
  }
  _draw();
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
