#pragma once

#include <gtest/gtest.h>

#include <QTest>
#include <memory>
#include <optional>
#include <string>

#include "core/event.h"
#include "core/runtime_config.h"
#include "core/status_log.h"
#include "fake_psx_link.h"
#include "qt_test_app.h"
#include "support/log_recorder.h"
#include "ui/bridge_gui.h"
#include "ui/log_view.h"
#include "ui/window_theme.h"

namespace larkspan::testing {

// Sends every log message to the given window for the life of the object.
class ScopedGuiApp {
 public:
  explicit ScopedGuiApp(GuiApp* gui) : previous_(GUI_APP.exchange(gui)) {}
  ~ScopedGuiApp() { GUI_APP.store(previous_); }
  ScopedGuiApp(const ScopedGuiApp&) = delete;
  ScopedGuiApp& operator=(const ScopedGuiApp&) = delete;

 private:
  GuiApp* previous_;
};

// A status window with its own shutdown event, runtime state and unit label, and a recording PSX link
// that is handed over on request.
class GuiFixture : public ::testing::Test {
 protected:
  GuiFixture() {
    qt_test_app();
    gui = std::make_unique<BridgeGui>(shutdown, runtime, [this] { return device_label; });
  }

  void show() {
    gui->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(gui.get()));
  }
  void attach_link() { gui->set_psx_sender(link); }
  // Presses go through the window, as the platform delivers them.
  void click(QPoint pos) {
    ASSERT_NE(gui->windowHandle(), nullptr) << "show() the window first";
    QTest::mouseClick(gui->windowHandle(), Qt::LeftButton, Qt::NoModifier, pos);
  }
  void click_button(const std::string& name) {
    const auto bounds = gui->button_bounds(name);
    ASSERT_TRUE(bounds.has_value()) << name;
    click(centre(*bounds));
  }
  // Opens the menu through its glyph.
  void open_menu() {
    ASSERT_TRUE(gui->menu_button_bounds().has_value());
    click(centre(*gui->menu_button_bounds()));
    ASSERT_TRUE(gui->menu_open());
  }

  static QPoint centre(const CanvasRect& r) { return QPoint((r.x1 + r.x2) / 2, (r.y1 + r.y2) / 2); }

  // The last text drawn with its box's centre inside `bounds`.
  const CanvasItem* text_inside(const CanvasRect& bounds) const {
    const auto& items = gui->canvas().items();
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
      if (it->kind == CanvasItem::Kind::Text && bounds.contains(centre(it->bounds).x(), centre(it->bounds).y())) {
        return &*it;
      }
    }
    return nullptr;
  }
  QString button_label(const std::string& name) const {
    const auto bounds = gui->button_bounds(name);
    if (!bounds) return QString();
    const CanvasItem* text = text_inside(*bounds);
    return text != nullptr ? text->text : QString();
  }
  // Fill of the last rectangle drawn exactly at `bounds`; invalid when there is none.
  QColor fill_at(const CanvasRect& bounds) const {
    const auto& items = gui->canvas().items();
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
      if (it->kind == CanvasItem::Kind::Rectangle && it->bounds == bounds) return it->fill;
    }
    return QColor();
  }
  QColor button_fill(const std::string& name) const {
    const auto bounds = gui->button_bounds(name);
    return bounds ? fill_at(*bounds) : QColor();
  }
  bool has_item(CanvasItem::Kind kind, const CanvasRect& bounds) const {
    for (const auto& item : gui->canvas().items()) {
      if (item.kind == kind && item.bounds == bounds) return true;
    }
    return false;
  }

  Event shutdown;
  RuntimeConfig runtime;
  // What the window shows as the unit's label.
  std::string device_label = "PFP7 CPT";
  std::shared_ptr<FakePsxLink> link = std::make_shared<FakePsxLink>(runtime);
  BridgeThreadState bridge_state;
  std::unique_ptr<BridgeGui> gui;
};

}  // namespace larkspan::testing
