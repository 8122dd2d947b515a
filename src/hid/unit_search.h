#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/editable_settings.h"
#include "core/hid_device.h"
#include "os/unit_lock.h"

namespace larkspan {

// What a search for the unit found.
struct UnitSearch {
  enum class Outcome { Found, NotFound, InUse };
  Outcome outcome = Outcome::NotFound;
  // The record to open when found.
  HidDeviceInfo record;
  // Held for the record when found, unless the lock folder could not be used (then logged) or no
  // folder was given.
  UnitLock lock;
};

// Looks for the unit: the records of `vendor_id`/`product_id`, only those with `serial` when it is
// not empty, and of these the first whose unit this run can lock in `lock_folder`. A unit is
// locked by its serial number when it reports one, else by its device path, so the records of one
// unit with a serial share a lock; a record whose unit another run holds is passed over, so that
// of two identical units without SERIAL the second run takes the second unit. InUse when every
// matching unit is held. Without a lock folder (nullopt) nothing is locked. When the folder
// cannot be used the reason is logged once and the first matching record is taken without a lock.
// The units of `vendor_id` that are present, one entry per unit in the order the system lists
// them: a unit's interfaces share its product id and serial number (units without one are told
// apart by their paths). Errors of the enumeration go to the caller.
std::vector<UnitPresent> units_present(HidBackend& hid, long long vendor_id);

UnitSearch find_unit(HidBackend& hid, long long vendor_id, long long product_id, std::string_view serial,
                     const std::optional<std::filesystem::path>& lock_folder);

}  // namespace larkspan
