#pragma once

#include <cstddef>

#include "core/event.h"
#include "os/signals.h"

namespace larkspan {

// The bridge runs that an interrupt or a termination request from outside the process ends. A
// run enrols its own stop request when its routine starts and withdraws it once its shutdown is
// done. The handlers only set atomic flags, which is all a signal handler may do. An interrupt
// reaches the runs enrolled at that moment, and no later one. A termination request is for the
// whole program: it reaches the runs enrolled then and every one that enrols later, and the
// program, which looks for it (outside_stop_ends_program), ends in order once its bridges have
// shut down, whether or not any ran.

inline constexpr std::size_t MAX_ENROLLED_BRIDGES = 16;
// How long a Windows close, logoff or shutdown event waits for the bridges to finish before
// the system ends the process (it allows about 5 s).
inline constexpr double TERMINATION_WAIT_SECONDS = 4.5;

// Installs the process's interrupt and termination handlers the first time; later calls do
// nothing. False when the system refuses. The program installs them as it starts, so that a
// request is never left to the system's default, which would end it at once.
bool install_shutdown_handlers();
// Adds `request` to the set the handlers reach; false when MAX_ENROLLED_BRIDGES are enrolled.
bool enrol_for_shutdown(Event& request);
// Removes `request` (nothing when it is absent); returns once no handler can still reach it.
void withdraw_from_shutdown(Event& request);
// What the handlers do: sets every enrolled request from a signal context, and remembers the
// request's kind (a termination for runs that enrol later). True when a run was enrolled.
bool request_shutdown_from_signal(OutsideStop kind = OutsideStop::Interrupt) noexcept;
// Whether a request of that kind has come (any thread).
bool interrupt_requested();
bool termination_requested();
// Whether the stops from outside so far ask for the whole program to end once its bridges have
// shut down, rather than only the bridges: a termination request always, an interrupt only when
// the user has no window to close (`window_can_be_closed` false).
bool outside_stop_ends_program(bool window_can_be_closed);
// For a system that ends the process as soon as it is told (a Windows session that ends): a
// termination request, then a wait of at most TERMINATION_WAIT_SECONDS for the bridges.
void request_termination_and_wait();
// Waits until no bridge is enrolled, at most `seconds`; true when none is.
bool wait_until_no_bridge_enrolled(double seconds);
// The number of bridges enrolled now.
std::size_t enrolled_bridge_count();

}  // namespace larkspan
