#include "psx/psx_sender.h"

#include <chrono>
#include <future>
#include <thread>

#include "psx/psx_sender_impl.h"

namespace larkspan {

namespace {
// How long stop() waits for each of the link's threads.
constexpr double PSX_THREAD_JOIN_SECONDS = 1.0;
// How long stop(), from its start, waits for a CLR hold under way: the rest of its 1.0 s and
// the write of its release.
constexpr double PSX_CLEAR_HOLD_JOIN_SECONDS = 1.5;
}  // namespace

// One of the link's two threads, with a signal that its body has ended so that stop() can wait
// a bounded time and then let a thread that is still stuck (in a connect) go.
struct PsxSender::Worker {
  std::thread thread;
  std::future<void> done;

  Worker(std::shared_ptr<Impl> impl, void (Impl::*body)()) {
    std::promise<void> ended;
    done = ended.get_future();
    thread = std::thread([impl = std::move(impl), body, ended = std::move(ended)]() mutable {
      try {
        ((*impl).*body)();
      } catch (...) {
        // The loops handle their own failures; nothing may escape a thread.
      }
      impl.reset();  // let go of the state before saying so
      ended.set_value();
    });
  }

  ~Worker() {
    if (thread.joinable()) thread.detach();
  }

  void join_for(double seconds) {
    if (!thread.joinable()) return;
    if (done.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready) {
      thread.join();
    } else {
      thread.detach();  // it holds its own reference to the state
    }
  }
};

PsxSender::Impl::Impl(std::string host_, long long port_, std::shared_ptr<CduDisplay> pfp_display_,
                      std::shared_ptr<CduLights> pfp_leds_, double min_interval_s, RuntimeConfig& runtime_,
                      PsxLinkContext context_, const Clock& clock_, int send_buffer_bytes_)
    : host(std::move(host_)),
      port(port_),
      pfp_display(std::move(pfp_display_)),
      pfp_leds(std::move(pfp_leds_)),
      min_interval(min_interval_s),
      runtime(runtime_),
      context(std::move(context_)),
      clock(clock_),
      send_buffer_bytes(send_buffer_bytes_) {}

PsxSender::PsxSender(std::string host, long long port, std::shared_ptr<CduDisplay> pfp_display,
                     std::shared_ptr<CduLights> pfp_leds, double min_interval_s, RuntimeConfig& runtime,
                     PsxLinkContext context, const Clock& clock, int send_buffer_bytes)
    : impl_(std::make_shared<Impl>(std::move(host), port, std::move(pfp_display), std::move(pfp_leds), min_interval_s,
                                   runtime, std::move(context), clock, send_buffer_bytes)) {}

PsxSender::~PsxSender() { stop(); }

void PsxSender::start() {
  if (started_.exchange(true) || stopped_.load()) return;
  impl_->_tell_status(SimulatorLight::Connecting, "connecting to " + impl_->address());
  rx_thread_ = std::make_unique<Worker>(impl_, &Impl::_rx_drain);
  tx_thread_ = std::make_unique<Worker>(impl_, &Impl::_tx_loop);
}

void PsxSender::stop() {
  if (stopped_.exchange(true)) return;
  const auto hold_deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(PSX_CLEAR_HOLD_JOIN_SECONDS);
  impl_->stop_evt.set();
  // Scratchpad clears not begun are dropped; the one under way holds CLR to its end.
  impl_->clear_holds.close();
  // No timer fires and no frame reaches the unit from here on.
  const std::vector<std::shared_ptr<OneShotTimer>> timers = impl_->_halt_frames_and_timers();
  // The key lines queued so far (a release on the way out among them) go out before the
  // connection is closed.
  impl_->q.push(std::nullopt);
  if (tx_thread_) tx_thread_->join_for(PSX_THREAD_JOIN_SECONDS);
  // The release of a CLR hold goes out before the connection is closed.
  impl_->clear_holds.join_for(std::chrono::duration<double>(hold_deadline - std::chrono::steady_clock::now()).count());
  // Closing before the wait for the receive thread ends its read at once instead of at the
  // read's time-out; after the stop event a failed read is not logged.
  impl_->_close();
  if (rx_thread_) rx_thread_->join_for(PSX_THREAD_JOIN_SECONDS);
  // Cancelled timers end at once.
  for (const auto& timer : timers) timer->join();
  if (started_.load()) impl_->_tell_stopped();
}

void PsxSender::send_code(int code) { impl_->q.push(code); }

void PsxSender::send_codes(const std::vector<int>& codes) { impl_->q.push_all(codes); }

void PsxSender::show_brightness_overlay(int step) { impl_->show_brightness_overlay(step); }

bool PsxSender::set_active_cdu(const std::string& cdu) { return impl_->set_active_cdu(cdu); }

void PsxSender::show_about_overlay() { impl_->show_about_overlay(); }

void PsxSender::hide_about_overlay() { impl_->hide_about_overlay(); }

bool PsxSender::connected() const { return impl_->_current_sock() != nullptr; }

bool PsxSender::send_raw_psx_line(const std::string& line) { return impl_->send_raw_psx_line(line); }

bool PsxSender::set_atc_key_mode(const std::string& mode) { return impl_->set_atc_key_mode(mode); }

void PsxSender::_handle_psx_text(std::string_view text) { impl_->_handle_psx_text(text); }

std::size_t PsxSender::_rx_buffer_capacity() const { return impl_->rx_buffer.capacity(); }

}  // namespace larkspan
