#pragma once

#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bridge_ports.h"
#include "core/bridge_state.h"
#include "core/editable_settings.h"
#include "core/event.h"
#include "core/gui_app.h"
#include "core/runtime_config.h"
#include "core/screen_page.h"
#include "core/status_lights.h"
#include "ui/canvas.h"
#include "ui/screen_view.h"
#include "ui/settings_dialog.h"
#include "ui/tray_watch.h"
#include "ui/window_frames.h"
#include "ui/window_input.h"
#include "ui/window_layout.h"
#include "ui/window_log.h"
#include "ui/window_painter.h"

class QSystemTrayIcon;

namespace larkspan {

// Whether the Qt platform named shows windows that a user can close: not the offscreen and
// minimal platforms, which draw nowhere.
bool window_can_be_closed(std::string_view platform_name);

// The status window: a header with the title and a menu, the log view, three CDU buttons,
// Mini and Quit. It wires its parts: a redraw lays the window out (window_layout) and paints
// a snapshot of what it shows onto one canvas (paint_window); pointer events are hit-tested
// against the last redraw's layout (WindowInput), and the actions they ask for are carried
// out here (bridge_gui_actions.cpp). The 150 ms refresh redraws only when something shown has
// changed. Main thread only, except add_log and set_psx_sender.
class BridgeGui final : public QWidget, public GuiApp {
  Q_OBJECT

 public:
  static constexpr int REFRESH_MS = 150;
  static constexpr int CLOSE_DELAY_MS = 100;

  // The window is created on the calling thread, which must be the main thread. `shutdown` is
  // the event that Quit and the close box set; `runtime` gives the active CDU; `device_label`
  // names the unit in the title (called on the main thread at each refresh).
  BridgeGui(Event& shutdown, RuntimeConfig& runtime, std::function<std::string()> device_label);
  ~BridgeGui() override;

  // Shows the window and runs the event loop until the window has been destroyed.
  void run();
  // The bridge thread's liveness; its Quit button reads "Close" once a state has been handed
  // over and is not alive.
  void set_bridge_thread(const BridgeThreadState* bridge_thread);
  // What the title shows after the unit's label: the settings file's name when the program was
  // given one on its command line (empty: none), and the unit's state while it is not running
  // normally (read at each refresh, so any thread may change it).
  void set_settings_name(std::string name);
  void set_unit_state(std::function<UnitState()> unit_state);
  // The status lights beside the title (read at each refresh; any thread may change them).
  void set_status_lights(std::function<StatusLights()> status_lights);
  // Whether a stop from outside the window (a termination request, say) asks for the program
  // to end; the window then closes by itself once the bridge thread has ended, as after Quit.
  // Read at each refresh.
  void set_outside_stop(std::function<bool()> ends_program);
  // The window's memory: restore_placement takes a saved mode, size and place before the
  // window is first shown (fitted whole onto the screens); the saver gets the window's current
  // one whenever it changes mode and when it closes.
  void restore_placement(const WindowPlacement& placement);
  void set_placement_saver(std::function<void(const WindowPlacement&)> save);
  WindowPlacement placement() const;
  // The page the unit shows, for the screen view (read at each refresh; the display's threads
  // show pages on it). Without one the view shows a blank page.
  void set_screen_page(const ScreenPage* page);
  // Takes the started PSX link (any thread; nullptr takes it back while the bridge starts
  // again).
  void set_psx_sender(std::shared_ptr<PsxLink> link);
  // What the menu's "Settings…" edits and applies through; without one it does nothing.
  void set_settings_editor(std::shared_ptr<SettingsEditor> editor);
  // The window's own settings: whether run() starts it minimised (hidden in the tray where
  // there is one, else minimised to the task bar), and whether the close box hides it in the
  // tray instead of quitting (only where there is a tray).
  void set_window_settings(bool start_minimised, bool close_to_tray);
  // Whether the desktop has a tray: the tray icon (a click restores the window; its menu has
  // Show and Quit) exists only then. Set from the system at construction; tests set it.
  void set_tray_available(bool available);
  // What tells whether there is a tray, and how often it is asked while there is none (the
  // system's QSystemTrayIcon::isSystemTrayAvailable unless set; tests set another). Asks it
  // at once, as set_tray_available.
  void set_tray_watch(std::function<bool()> available, TrayWatch::Timing timing);
  // Shows the window as run() does at start: normally, minimised, or not at all (in the tray).
  // Without a tray, it watches for one to appear (at login the tray often comes a few seconds
  // later), and docks the icon when it does; a window started minimised goes into the tray
  // then, unless the tray took longer than the watch's patience or the window has been
  // brought back meanwhile: until then it waits minimised on the task bar.
  void show_at_start();
  // Brings the window to the front, from the tray or the task bar (the tray icon's click and
  // its menu's Show).
  void bring_to_front();
  // Ends the program in order, as the Quit button does (the tray menu's Quit).
  void quit();
  void add_log(const std::string& message) override;
  // Asks the bridge to stop; the window closes once the bridge thread has ended.
  void request_stop();

  // Window behaviour, one method per action; reachable for tests and tools.
  std::string _display_title() const;
  void _draw();
  void _refresh();
  void _on_click(QPoint pos);
  void _on_double_click(QPoint pos);
  void _on_release();
  void _on_drag(QPoint pos, QPoint global_pos);
  void _on_motion(QPoint pos);
  void _on_mousewheel(int delta);
  void _select_cdu(const std::string& cdu);
  void _toggle_debug();
  void _copy_log_to_clipboard();
  void _show_about();
  void _close_about();
  void _toggle_mini_mode();
  // Shows the unit's page in the log's place, or the log again.
  void _toggle_screen_view();
  void _open_settings();

  // The log view.
  void _append_log(const std::string& message);
  std::vector<std::string> _wrap_log_line(const std::string& text, int max_width) const;
  std::vector<std::string> _wrapped_log_lines() const;
  int _visible_log_line_count() const;
  void _scroll_log(int delta);

  // State as the last action or redraw left it. The bounds are those of the last redraw's
  // layout; absent before the first redraw and for parts it did not draw.
  const Canvas& canvas() const { return canvas_; }
  const std::optional<WindowLayout>& layout() const { return layout_; }
  // Redraws so far; a refresh that finds nothing changed leaves it as it was.
  std::uint64_t draw_count() const { return draw_count_; }
  // The buttons by short name ("L", "C", "R", "MODE", "QUIT"), in drawing order.
  std::vector<std::pair<std::string, CanvasRect>> button_bounds() const;
  std::optional<CanvasRect> button_bounds(const std::string& name) const;
  std::optional<CanvasRect> menu_button_bounds() const;
  std::optional<CanvasRect> menu_bounds() const;
  std::optional<CanvasRect> about_bounds() const;
  std::optional<CanvasRect> log_track_bounds() const;
  const std::optional<CanvasRect>& log_thumb_bounds() const { return log_.thumb(); }
  const std::deque<std::string>& log_lines() const { return log_.lines(); }
  int log_scroll_offset() const { return log_.scroll_offset(); }
  int log_content_width() const { return log_.content_width(); }
  bool log_dragging() const { return input_.dragging_thumb(); }
  bool menu_open() const { return menu_open_; }
  bool about_open() const { return about_open_; }
  bool screen_view_open() const { return screen_view_open_; }
  // The screen view's rectangles as last drawn; absent while it is not shown.
  std::optional<ScreenLayout> screen_bounds() const;
  // The page the screen view drew last, as cells, and how many pictures it has drawn.
  const ScreenView& screen_view() const { return screen_view_; }
  bool mini_mode() const { return frames_.mini(); }
  bool stopping() const { return stopping_; }
  bool close_when_stopped() const { return close_when_stopped_; }
  bool is_window_destroyed() const { return destroyed_; }
  const std::optional<QPoint>& mini_geometry() const { return frames_.mini_position(); }
  // The settings dialog while it is open; nullptr otherwise.
  SettingsDialog* settings_dialog() const { return settings_dialog_.data(); }
  // The tray icon; nullptr without a tray.
  QSystemTrayIcon* tray_icon() const { return tray_; }
  const TrayWatch& tray_watch() const { return *tray_watch_; }
  bool close_to_tray() const { return close_to_tray_; }

 signals:
  // The window has been destroyed; run() returns.
  void window_destroyed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // Tooltips of the status lights.
  bool event(QEvent* event) override;

 private:
  WindowSnapshot _snapshot() const;
  WindowState _window_state() const;
  PointerTarget _pointer_target() const;
  void _perform(const WindowAction& action);
  void _choose_menu_item(MenuItem item);
  void _drag_log_thumb(int pointer_y);
  void _press_button(WindowButton button);
  void _destroy_window();
  void _save_placement();
  bool _bridge_ended() const;
  std::shared_ptr<PsxLink> _psx_sender() const;
  // Runs one operation of the PSX link, if there is one; false when it failed (reported on
  // the error output), in which case the caller skips its redraw.
  bool _call_link(const char* action, void (PsxLink::*operation)());

  Event& shutdown_;
  RuntimeConfig& runtime_;
  const std::function<std::string()> device_label_;
  std::string settings_name_;
  std::function<UnitState()> unit_state_;
  std::function<StatusLights()> status_lights_;
  std::function<bool()> outside_stop_;
  std::function<void(const WindowPlacement&)> save_placement_;
  Canvas canvas_;
  QTimer refresh_timer_;

  const BridgeThreadState* bridge_thread_ = nullptr;
  mutable std::mutex psx_sender_lock_;
  std::shared_ptr<PsxLink> psx_sender_;

  bool stopping_ = false;
  bool close_when_stopped_ = false;
  bool destroyed_ = false;
  WindowFrames frames_;
  WindowInput input_;
  bool menu_open_ = false;
  bool about_open_ = false;
  bool screen_view_open_ = false;
  const ScreenPage* screen_page_ = nullptr;
  ScreenView screen_view_;
  // The layout and what was shown at the last redraw.
  std::optional<WindowLayout> layout_;
  std::optional<WindowSnapshot> drawn_;
  std::uint64_t draw_count_ = 0;

  WindowLog log_;

  std::shared_ptr<SettingsEditor> settings_editor_;
  QPointer<SettingsDialog> settings_dialog_;
  bool start_minimised_ = false;
  bool close_to_tray_ = false;
  QSystemTrayIcon* tray_ = nullptr;
  TrayWatch* tray_watch_ = nullptr;
  // Started minimised without a tray: into the tray when one appears within the watch's
  // patience.
  bool tray_pending_ = false;
};

}  // namespace larkspan
