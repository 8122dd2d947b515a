/*
 * Test doubles that write their calls as text lines into one shared journal, so a test can compare
 * the order of events across parts. RecordingComponents owns the journal and one lights, display
 * and link object, and its factory methods log the request and return those same objects. The
 * bridge then drives the parts through their interfaces while the test reads the journal or waits
 * on it, possibly from another thread. Public fields on the parts script failures; a scripted call
 * is journaled before it throws, so failed attempts show up too.
 */
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/bridge_ports.h"
#include "core/error.h"

namespace larkspan::testing {

// A shared, ordered journal of calls made on the recording parts, so that tests can check
// the order across lights, display and link.
class CallJournal {
 public:
  // The inner block releases the mutex before the notification, so a woken waiter does not run
  // straight into a lock still held here.
  void add(std::string entry) {
    {
      std::lock_guard guard(mutex_);
      entries_.push_back(std::move(entry));
    }
    changed_.notify_all();
  }
  // Returns a copy made under the lock, so a test can walk it while other threads keep adding.
  std::vector<std::string> entries() const {
    std::lock_guard guard(mutex_);
    return entries_;
  }
  bool contains(const std::string& entry) const {
    std::lock_guard guard(mutex_);
    for (const auto& e : entries_) {
      if (e == entry) return true;
    }
    return false;
  }
  // The predicate runs before the first sleep, so an entry journaled earlier returns true at once;
  // a timeout returns false. It matches the whole text anywhere in the journal, so it cannot wait
  // for a second occurrence of the same entry.
  bool wait_for(const std::string& entry, double timeout_seconds) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(timeout_seconds), [&] {
      for (const auto& e : entries_) {
        if (e == entry) return true;
      }
      return false;
    });
  }

 private:
  // Mutable, as is the condition variable, because the const readers lock and wait.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> entries_;
};

// Lights that record their calls; the keepalive can be made to fail.
class RecordingLights final : public CduLights {
 public:
  explicit RecordingLights(CallJournal& journal) : journal_(journal) {}
  void start() override { journal_.add("lights.start"); }
  void refresh_screen_brightness_keepalive() override {
    journal_.add("lights.keepalive");
    if (fail_keepalive) throw Error(ErrorKind::Io, "HID brightness keepalive write returned 0 bytes");
  }
  void force_blackout() override {
    journal_.add("lights.force_blackout");
    // A null pointer means no failure; holding an exception_ptr lets a test choose an exception of
    // whatever type it needs.
    if (fail_blackout_with) std::rethrow_exception(fail_blackout_with);
  }
  void stop() override { journal_.add("lights.stop"); }
  void apply_psx_cdu_lights_bitmask(long long state) override { journal_.add("lights.mask " + std::to_string(state)); }
  void change_screen_brightness_step(int delta) override {
    // The step stays within 0 to 23, but the journal gets the requested delta: from 16, a delta of
    // 10 leaves step at 23 and records "lights.step 10".
    step = std::clamp(step + delta, 0, 23);
    journal_.add("lights.step " + std::to_string(delta));
  }
  int get_screen_brightness_step() override { return step; }

  // Atomic, so a test can switch it while another thread is running the keepalive.
  std::atomic<bool> fail_keepalive{false};
  std::exception_ptr fail_blackout_with;
  int step = 16;

 private:
  // Held by reference, so the journal must outlive the part.
  CallJournal& journal_;
};

// A display that records its calls; start can fail with a chosen error.
class RecordingDisplay final : public CduDisplay {
 public:
  explicit RecordingDisplay(CallJournal& journal) : journal_(journal) {}
  void start() override {
    journal_.add("display.start");
    // Throws a copy of the stored error, so later starts fail as well until the test resets the
    // field.
    if (start_error) throw *start_error;
  }
  void show_welcome_screen(const std::string& version, double seconds) override {
    // std::to_string prints six decimals, so 2.5 seconds ends the entry with "2.500000".
    journal_.add("display.welcome " + version + " " + std::to_string(seconds));
  }
  void show_welcome_screen_with_status(const std::string& version, const std::string& status, char color) override {
    journal_.add("display.welcome " + version + " " + status + " " + color);
  }
  void force_blank_display() override {
    journal_.add("display.force_blank");
    if (fail_blank_with) std::rethrow_exception(fail_blank_with);
  }
  void stop() override { journal_.add("display.stop"); }
  void send_lines(const std::vector<std::string>& lines, const std::optional<std::vector<std::string>>&) override {
    // Just the last line is journaled; an empty list leaves the entry as "display.lines " with its
    // trailing space.
    journal_.add("display.lines " + (lines.empty() ? std::string() : lines.back()));
  }

  std::optional<Error> start_error;
  std::exception_ptr fail_blank_with;

 private:
  CallJournal& journal_;
};

// A PSX link that records key codes and overlays; send_code can be made to throw.
class RecordingLink final : public PsxLink {
 public:
  explicit RecordingLink(CallJournal& journal) : journal_(journal) {}
  void start() override { journal_.add("link.start"); }
  void stop() override { journal_.add("link.stop"); }
  void send_code(int code) override {
    journal_.add("link.code " + std::to_string(code));
    if (throw_on_code) throw std::runtime_error("link failure");
  }
  void send_codes(const std::vector<int>& codes) override {
    // Writes one entry per code in the form send_code uses, so the journal does not show which
    // method was called. An empty list adds nothing, and throw_on_code has no effect here.
    for (int code : codes) journal_.add("link.code " + std::to_string(code));
  }
  void show_brightness_overlay(int step) override { journal_.add("link.overlay " + std::to_string(step)); }
  bool set_active_cdu(const std::string& cdu) override {
    journal_.add("link.cdu " + cdu);
    return true;
  }
  void show_about_overlay() override { journal_.add("link.about_show"); }
  void hide_about_overlay() override { journal_.add("link.about_hide"); }

  std::atomic<bool> throw_on_code{false};

 private:
  CallJournal& journal_;
};

// Hands out recording parts and keeps them for the test to inspect and script.
class RecordingComponents final : public BridgeComponents {
 public:
  // Repeated calls return the same object, so its state and scripted failures carry over when
  // parts are made again.
  std::shared_ptr<CduLights> make_lights(std::shared_ptr<HidDevice>, std::shared_ptr<std::mutex> lock,
                                         DestId dest) override {
    journal.add("make_lights");
    lights_dest = dest;
    hid_lock = std::move(lock);
    return lights;
  }
  std::shared_ptr<CduDisplay> make_display(std::shared_ptr<HidDevice>, std::shared_ptr<std::mutex>, DestId) override {
    journal.add("make_display");
    return display;
  }
  std::shared_ptr<PsxLink> make_link(const std::string& host, long long port, std::shared_ptr<CduDisplay>,
                                     std::shared_ptr<CduLights>, double min_interval_s,
                                     PsxLinkContext context) override {
    // Host "localhost", port 1234 and interval 0.5 give "make_link localhost:1234 0.500000".
    journal.add("make_link " + host + ":" + std::to_string(port) + " " + std::to_string(min_interval_s));
    link_context = std::move(context);
    return link;
  }

  // Declared ahead of the parts because members are built in this order and the parts bind a
  // reference to it. A part still shared elsewhere must not be used once this object is gone.
  CallJournal journal;
  std::shared_ptr<RecordingLights> lights = std::make_shared<RecordingLights>(journal);
  std::shared_ptr<RecordingDisplay> display = std::make_shared<RecordingDisplay>(journal);
  std::shared_ptr<RecordingLink> link = std::make_shared<RecordingLink>(journal);
  DestId lights_dest{};
  // What the bridge handed to make_link with the link.
  PsxLinkContext link_context;
  // The HID lock the bridge handed to the lights.
  std::shared_ptr<std::mutex> hid_lock;
};

}  // namespace larkspan::testing
