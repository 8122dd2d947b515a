#include "hid/unit_search.h"

#include <set>
#include <string>

#include "core/status_log.h"

namespace larkspan {

namespace {

// The name two runs agree on for one unit; the kind is part of it, so that a serial number can
// never stand for another unit's path. A serial number is only unique within one product, so
// the ids come with it: units of two models that report the same serial are not one unit.
std::string unit_key(const HidDeviceInfo& record, long long vendor_id, long long product_id) {
  if (record.serial_number.empty()) return "path:" + record.path;
  return "serial:" + std::to_string(vendor_id) + ":" + std::to_string(product_id) + ":" + record.serial_number;
}

}  // namespace

std::vector<UnitPresent> units_present(HidBackend& hid, long long vendor_id) {
  std::set<std::string> seen;
  std::vector<UnitPresent> units;
  for (const HidDeviceInfo& record : hid.enumerate(vendor_id, 0)) {
    const std::string key = std::to_string(record.product_id) + "\n" +
                            (record.serial_number.empty() ? "path:" + record.path : record.serial_number);
    if (!seen.insert(key).second) continue;
    units.push_back(UnitPresent{record.product_id, record.serial_number});
  }
  return units;
}

UnitSearch find_unit(HidBackend& hid, long long vendor_id, long long product_id, std::string_view serial,
                     const std::optional<std::filesystem::path>& lock_folder) {
  UnitSearch search;
  std::set<std::string> tried;
  for (const HidDeviceInfo& record : hid.enumerate(vendor_id, product_id)) {
    if (!serial.empty() && record.serial_number != serial) continue;
    if (!lock_folder) {
      search.outcome = UnitSearch::Outcome::Found;
      search.record = record;
      return search;
    }
    const std::string key = unit_key(record, vendor_id, product_id);
    if (!tried.insert(key).second) continue;  // a unit already found held
    std::string why;
    switch (search.lock.try_take(*lock_folder, key, why)) {
      case UnitLock::Result::InUse:
        search.outcome = UnitSearch::Outcome::InUse;
        continue;
      case UnitLock::Result::Unavailable:
        log("[HID] cannot lock the CDU for this run (" + why + "); going on without the lock");
        break;
      case UnitLock::Result::Taken:
        break;
    }
    search.outcome = UnitSearch::Outcome::Found;
    search.record = record;
    return search;
  }
  return search;
}

}  // namespace larkspan
