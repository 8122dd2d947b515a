#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace larkspan {

inline constexpr long long WINCTRL_VENDOR_ID = 0x4098;
// The unit looked for unless the settings file names another: the captain's PFP7.
inline constexpr long long PFP_PRODUCT_ID_DEFAULT = 0xBB37;

// Two bytes that begin every message to the unit (the settings file's DID).
using DestId = std::array<std::uint8_t, 2>;
inline constexpr DestId PFP_DEST_DEFAULT{0x33, 0xBB};

// "PFP7 CPT" for 0xBB37 and so on; "PID {hex}" (upper case, at least four digits) otherwise.
std::string pfp_device_label(long long pid);

// Who the configured unit is: the destination id its messages carry and the label the window
// title and the simulator's client name show. Read from the settings file at start-up.
struct UnitIdentity {
  DestId dest = PFP_DEST_DEFAULT;
  std::string label = "PFP7 CPT";

  bool operator==(const UnitIdentity&) const = default;
};

}  // namespace larkspan
