/*
 * Turns a product id into a readable label through a fixed table, with a hexadecimal text for ids
 * outside it.
 */
#include "core/device_identity.h"

#include <map>

#include "core/text.h"

namespace larkspan {

namespace {
const std::map<long long, const char*>& labels() {
  static const std::map<long long, const char*> table{
      {0xBB35, "PFP3N CPT"}, {0xBB36, "MCDU CPT"}, {0xBB37, "PFP7 CPT"}, {0xBB38, "PFP4 CPT"},
      {0xBB39, "PFP3N OBS"}, {0xBB3A, "MCDU OBS"}, {0xBB3B, "PFP7 OBS"}, {0xBB3C, "PFP4 OBS"},
      {0xBB3D, "PFP3N FO"},  {0xBB3E, "MCDU FO"},  {0xBB3F, "PFP7 FO"},  {0xBB40, "PFP4 FO"},
  };
  return table;
}

}  // namespace

std::string pfp_device_label(long long pid) {
  // find() leaves the table as it is for an unknown id.
  const auto it = labels().find(pid);
  if (it != labels().end()) return it->second;
  // Padded to four digits: 0x12 gives "PID 0012".
  return "PID " + hex_upper(static_cast<unsigned long long>(pid), 4);
}

}  // namespace larkspan
