// What the window's actions do: the pointer's actions dispatched, the menu items, the
// buttons, the PSX link's CDU selection and about overlay, debug logging, stopping, the
// mini frame and the log's scrolling.
#include <QClipboard>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <iostream>

#include "core/error.h"
#include "core/status_log.h"
#include "ui/bridge_gui.h"

namespace larkspan {

namespace {

// Reports a failure of the PSX link inside a window action; the window carries on.
void report_link_failure(const char* action, const std::exception& error) {
  std::cerr << "[GUI] " << action << " failed: " << describe_error(error) << std::endl;
}

}  // namespace

// Shares its lock with _psx_sender(), so a reader gets the old link or the new one.
void BridgeGui::set_psx_sender(std::shared_ptr<PsxLink> link) {
  std::lock_guard guard(psx_sender_lock_);
  psx_sender_ = std::move(link);
}

// Hands out a copy made under the lock. The caller's copy keeps the link alive through its call
// even if set_psx_sender() swaps it meanwhile, and the lock is not held during that call.
std::shared_ptr<PsxLink> BridgeGui::_psx_sender() const {
  std::lock_guard guard(psx_sender_lock_);
  return psx_sender_;
}

void BridgeGui::_perform(const WindowAction& action) {
  using Kind = WindowAction::Kind;
  // Which of the action's fields count depends on the kind: item for a menu choice, button for a
  // press, lines for scrolling, point for a drag or a move.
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
    case MenuItem::ScreenView:
      _toggle_screen_view();
      break;
    case MenuItem::Settings:
      _open_settings();
      break;
    case MenuItem::About:
      _show_about();
      break;
  }
}

void BridgeGui::_press_button(WindowButton button) {
  switch (button) {
    case WindowButton::Quit:
      // While the bridge runs, Quit only requests a stop, so its shutdown can finish first; with
      // the bridge ended there is nothing to wait for and the window goes at once.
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

void BridgeGui::_select_cdu(const std::string& cdu) {
  // Nothing is bridged while the bridge stops or once it has ended: the choice would not be saved.
  if (stopping_ || _bridge_ended()) return;
  const auto link = _psx_sender();
  if (!link) return;
  try {
    // Redrawn only when the link returns true; a throw skips the redraw as well and is just
    // reported.
    if (link->set_active_cdu(cdu)) _draw();
  } catch (const std::exception& error) {
    report_link_failure("CDU selection", error);
  }
}

void BridgeGui::set_settings_editor(std::shared_ptr<SettingsEditor> editor) { settings_editor_ = std::move(editor); }

void BridgeGui::_open_settings() {
  menu_open_ = false;
  _draw();
  if (!settings_editor_) return;
  // One dialog at a time: a second request brings the open one to the front.
  if (settings_dialog_) {
    settings_dialog_->raise();
    settings_dialog_->activateWindow();
    return;
  }
  // The dialog keeps a reference to the editor, which must therefore outlive it. As a child of the
  // window it cannot outlast the captured this.
  auto* dialog = new SettingsDialog(
      *settings_editor_, tray_ != nullptr,
      [this](const EditableSettings& applied) { set_window_settings(applied.start_minimised, applied.close_to_tray); },
      this);
  // Closing deletes the dialog, so settings_dialog_ has to read as null afterwards for the test
  // above to open a new one.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  settings_dialog_ = dialog;
  // open() returns at once; applied settings arrive later through the callback.
  dialog->open();
}

void BridgeGui::_toggle_debug() {
  const bool enabled = !DEBUG.load();
  DEBUG.store(enabled);
  log(enabled ? "[CONFIG] Debug logging enabled" : "[CONFIG] Debug logging disabled");
  menu_open_ = false;
  _draw();
}

void BridgeGui::_toggle_screen_view() {
  screen_view_open_ = !screen_view_open_;
  input_.release();  // a thumb drag of the log ends with it
  menu_open_ = false;
  _draw();
}

void BridgeGui::_copy_log_to_clipboard() {
  QGuiApplication::clipboard()->setText(QString::fromStdString(log_.text()));
  // Lets pending events run before the menu closes, but holds back clicks and keys so no other
  // user action starts in the middle of this one.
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

// False only when the operation threw. A missing link counts as success, so the about panel opens
// and closes in the window even with no link to tell.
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

// A stop already under way is not signalled again; it only gains the wish to close the window.
// Otherwise both flags are set before shutdown_, so whatever that wakes finds them in place.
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
  // The switch comes before _save_placement(), so that the new mode is the one saved.
  frames_.toggle(*this);
  _save_placement();
  _draw();
}

}  // namespace larkspan
