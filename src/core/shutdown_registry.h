#pragma once

#include <cstddef>

#include "core/event.h"

namespace larkspan {

// The bridges that an interrupt or a termination request from outside the process ends. A
// bridge enrols its shutdown request when its routine starts and withdraws it once its
// shutdown is done. The handlers only set atomic flags, which is all a signal handler may do;
// a request that comes before a bridge has enrolled reaches it when it enrols.

inline constexpr std::size_t MAX_ENROLLED_BRIDGES = 16;
// How long a Windows close, logoff or shutdown event waits for the bridges to finish before
// the system ends the process (it allows about 5 s).
inline constexpr double TERMINATION_WAIT_SECONDS = 4.5;

// Installs the process's interrupt and termination handlers the first time; later calls do
// nothing. False when the system refuses.
bool install_shutdown_handlers();
// Adds `request` to the set the handlers reach; false when MAX_ENROLLED_BRIDGES are enrolled.
bool enrol_for_shutdown(Event& request);
// Removes `request` (nothing when it is absent); returns once no handler can still reach it.
void withdraw_from_shutdown(Event& request);
// What the handlers do: sets every enrolled request from a signal context, and remembers the
// request for bridges that enrol later. True when a bridge was enrolled.
bool request_shutdown_from_signal() noexcept;
// Waits until no bridge is enrolled, at most `seconds`; true when none is.
bool wait_until_no_bridge_enrolled(double seconds);
// The number of bridges enrolled now.
std::size_t enrolled_bridge_count();

}  // namespace larkspan
