#pragma once

#include "core/hid_device.h"

namespace larkspan {

// The system's hidapi.
HidBackend& system_hid_backend();

}  // namespace larkspan
