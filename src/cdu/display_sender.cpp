#include "cdu/display_sender.h"

#include <ctime>

#include "core/error.h"

namespace larkspan {

DirectHidDisplaySender::DirectHidDisplaySender(std::shared_ptr<HidDevice> device, std::shared_ptr<std::mutex> hid_lock,
                                               DestId dest, RuntimeConfig& runtime, const Clock& clock,
                                               std::function<TimeId()> time_id)
    : device_(std::move(device)),
      hid_lock_(std::move(hid_lock)),
      dest_(dest),
      runtime_(runtime),
      clock_(clock),
      time_id_(std::move(time_id)) {}

void DirectHidDisplaySender::_write_report(const std::vector<std::uint8_t>& report) {
  if (report.size() != 64) {
    throw Error(ERROR_KIND_VALUE, "HID report must be 64 bytes, got " + std::to_string(report.size()));
  }
  int written = 0;
  {
    std::lock_guard guard(*hid_lock_);
    written = device_->write(report);
  }
  if (written <= 0) throw Error(ERROR_KIND_IO, "hid.write returned 0 bytes");
}

}  // namespace larkspan
