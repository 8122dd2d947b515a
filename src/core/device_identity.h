#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace larkspan {

inline constexpr long long WINCTRL_VENDOR_ID = 0x4098;

// Two bytes that begin every message to the unit (the settings file's DID).
using DestId = std::array<std::uint8_t, 2>;
inline constexpr DestId PFP_DEST_DEFAULT{0x33, 0xBB};

// "PFP7 CPT" for 0xBB37 and so on; "PID {hex}" (upper case, at least four digits) otherwise.
std::string pfp_device_label(long long pid);

// Process-wide identity of the configured unit, set from the settings file at start-up and
// read from any thread.
DestId current_pfp_dest();
void set_pfp_dest(DestId dest);
std::string current_pfp_device_label();
void set_pfp_device_label(std::string label);

}  // namespace larkspan
