/*
 * Composes the pages a CDU unit would show and passes them as cells to a listener instead of a
 * device. Frames and welcome screens are dropped until start() has set the flag, whereas blank
 * screens go out at any time. Every page passes through show(), whose mutex hands them over one by
 * one.
 */
#include "cdu/screen_only_display.h"

#include <utility>

#include "cdu/screen_encoding.h"

namespace larkspan {

// runtime and clock are held by reference and must outlive this object.
ScreenOnlyDisplay::ScreenOnlyDisplay(ScreenListener listener, RuntimeConfig& runtime, const Clock& clock)
    : listener_(std::move(listener)), runtime_(runtime), clock_(clock) {}

// The listener runs with the mutex held, so it must not call back into a method that shows a page.
// An empty listener is skipped.
void ScreenOnlyDisplay::show(const std::vector<DisplayCell>& cells) {
  std::lock_guard guard(mutex_);
  if (listener_) listener_(cells);
}

// No fonts to load: the view draws with the program's own glyphs.
void ScreenOnlyDisplay::start() { started_ = true; }

void ScreenOnlyDisplay::show_welcome_screen(const std::string& version, double seconds) {
  if (!started_) return;
  show(welcome_screen(version));
  // Sleeps after show() has released the mutex, so other threads can still deliver pages while
  // this caller waits.
  if (seconds != 0) clock_.sleep_for(seconds);
}

void ScreenOnlyDisplay::show_welcome_screen_with_status(const std::string& version, const std::string& status,
                                                        char color) {
  if (!started_) return;
  show(welcome_screen_with_status(version, status, color));
}

void ScreenOnlyDisplay::force_blank_display() { show(make_blank_display()); }

void ScreenOnlyDisplay::stop() { force_blank_display(); }

void ScreenOnlyDisplay::send_lines(const std::vector<std::string>& lines,
                                   const std::optional<std::vector<std::string>>& color_lines) {
  if (!started_) return;
  // The CDU color is read for each page, so a change applies from the next one. front() requires
  // the string not to be empty.
  show(lines_to_display_cells(lines, color_lines, runtime_.get_cdu_color().front()));
}

}  // namespace larkspan
