// A stand-in for hidapi's DLL on Windows, for running the whole program under Wine, which has no
// USB: it exports the hidapi calls the program makes and stands for one unit, driven through
// files in the folder named by LARKSPAN_FAKE_UNIT_DIR (a Windows path):
//   written.hex  every report the program writes, one line of hexadecimal bytes each, in order;
//   keys.hex     input reports for the program to read, one line each, appended by the test;
//   unplugged    while this file exists the unit is not listed, and an open handle fails.
// The unit's product id comes from LARKSPAN_FAKE_UNIT_PID (hexadecimal, BB37 when unset); its
// vendor id is 4098. Without LARKSPAN_FAKE_UNIT_DIR no unit is listed.
#include <hidapi.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/device_identity.h"

// Keeps one process-wide unit state behind a mutex; a handle holds nothing but its blocking flag,
// so handles share the open output file, the queued input and the last error. hid_enumerate hands
// out a path that hid_open_path must be given; the first successful open fixes the folder and
// opens written.hex, which later writes need. Reads poll keys.hex from a remembered offset, turn
// complete lines into queued reports and return one per call. Presence is checked afresh on the
// disk in listing, opening, writing and reading, so creating or removing a file plugs or unplugs
// the unit mid-run.
struct hid_device_ {
  bool nonblocking = false;
};

namespace {

constexpr auto VENDOR_ID = static_cast<unsigned short>(larkspan::WINCTRL_VENDOR_ID);
constexpr const char* UNIT_PATH = "fake-unit";

struct Unit {
  std::mutex mutex;
  std::filesystem::path folder;
  std::FILE* written = nullptr;
  // Bytes of keys.hex already taken. It outlives a handle, so a reopened unit does not replay old
  // keys.
  std::uintmax_t keys_offset = 0;
  // The end of keys.hex read so far that has no newline yet; it waits here for the rest of its
  // line.
  std::string partial_line;
  std::deque<std::vector<unsigned char>> input;
  std::wstring error;
};

Unit& unit() {
  static Unit value;
  return value;
}

std::filesystem::path unit_folder() {
  const wchar_t* value = _wgetenv(L"LARKSPAN_FAKE_UNIT_DIR");
  return value == nullptr ? std::filesystem::path() : std::filesystem::path(value);
}

// Text with no leading hexadecimal number gives 0, and a larger value keeps only its low 16 bits.
unsigned short unit_product_id() {
  const char* value = std::getenv("LARKSPAN_FAKE_UNIT_PID");
  if (value == nullptr) return static_cast<unsigned short>(larkspan::PFP_PRODUCT_ID_DEFAULT);
  return static_cast<unsigned short>(std::strtoul(value, nullptr, 16));
}

// The error_code overloads keep a file system error from throwing through the C interface; a
// folder that cannot be examined counts as absent.
bool unit_present(const std::filesystem::path& folder) {
  std::error_code ec;
  return !folder.empty() && std::filesystem::is_directory(folder, ec) &&
         !std::filesystem::exists(folder / "unplugged", ec);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Pairs digits and skips other characters, so spaces and a carriage return do no harm: "01 40\r"
// gives 0x01, 0x40. An odd last digit is dropped: "01 4" gives 0x01 alone.
std::vector<unsigned char> parse_hex_line(const std::string& line) {
  std::vector<unsigned char> bytes;
  int high = -1;
  for (const char c : line) {
    const int digit = hex_digit(c);
    if (digit < 0) continue;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<unsigned char>(high * 16 + digit));
      high = -1;
    }
  }
  return bytes;
}

// Takes the lines appended to keys.hex since the last look; under the unit's mutex.
void take_new_keys_unlocked(Unit& state) {
  std::error_code ec;
  const auto path = state.folder / "keys.hex";
  const auto size = std::filesystem::file_size(path, ec);
  // A missing file is simply no input yet. A file cut shorter is not read again until it grows
  // past the old offset.
  if (ec || size <= state.keys_offset) return;
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(state.keys_offset));
  std::string chunk(static_cast<std::size_t>(size - state.keys_offset), '\0');
  in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  // Counts only what was really read, so after a short or failed read the next poll takes the
  // rest.
  chunk.resize(static_cast<std::size_t>(in.gcount()));
  state.keys_offset += chunk.size();
  state.partial_line += chunk;
  // Without a newline the text may be half a report still being appended, so it stays in
  // partial_line. Blank lines queue nothing.
  for (auto end = state.partial_line.find('\n'); end != std::string::npos; end = state.partial_line.find('\n')) {
    auto report = parse_hex_line(state.partial_line.substr(0, end));
    state.partial_line.erase(0, end + 1);
    if (!report.empty()) state.input.push_back(std::move(report));
  }
}

// Uses malloc because hid_free_enumeration releases the strings with free; the length includes the
// terminator.
wchar_t* copy_wide(const wchar_t* text) {
  const std::size_t length = std::wcslen(text) + 1;
  auto* copy = static_cast<wchar_t*>(std::malloc(length * sizeof(wchar_t)));
  if (copy != nullptr) std::wmemcpy(copy, text, length);
  return copy;
}

}  // namespace

extern "C" {

int HID_API_EXPORT HID_API_CALL hid_init(void) { return 0; }

int HID_API_EXPORT HID_API_CALL hid_exit(void) { return 0; }

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
  const unsigned short pid = unit_product_id();
  if (!unit_present(unit_folder())) return nullptr;
  // A zero id matches any, as in hidapi.
  if ((vendor_id != 0 && vendor_id != VENDOR_ID) || (product_id != 0 && product_id != pid)) return nullptr;
  // Zeroed memory leaves next null, which ends the list after this one entry.
  auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
  if (info == nullptr) return nullptr;
  info->path = static_cast<char*>(std::malloc(std::strlen(UNIT_PATH) + 1));
  if (info->path != nullptr) std::strcpy(info->path, UNIT_PATH);
  info->vendor_id = VENDOR_ID;
  info->product_id = pid;
  info->serial_number = copy_wide(L"FAKE0001");
  info->manufacturer_string = copy_wide(L"WINCTRL");
  info->product_string = copy_wide(L"Virtual CDU");
  info->usage_page = 0xFF00;
  info->usage = 1;
  info->interface_number = 0;
  return info;
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info* devs) {
  while (devs != nullptr) {
    hid_device_info* next = devs->next;
    std::free(devs->path);
    std::free(devs->serial_number);
    std::free(devs->manufacturer_string);
    std::free(devs->product_string);
    std::free(devs);
    devs = next;
  }
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open(unsigned short, unsigned short, const wchar_t*) { return nullptr; }

HID_API_EXPORT hid_device* HID_API_CALL hid_open_path(const char* path) {
  Unit& state = unit();
  std::lock_guard guard(state.mutex);
  const auto folder = unit_folder();
  if (path == nullptr || std::strcmp(path, UNIT_PATH) != 0 || !unit_present(folder)) {
    state.error = L"no such device";
    return nullptr;
  }
  if (state.written == nullptr) {
    state.folder = folder;
    // Appending keeps reports from earlier runs in the same folder, and binary mode keeps the
    // newline a single byte. The file stays open after hid_close, so a reopen skips this block.
    state.written = _wfopen((folder / "written.hex").wstring().c_str(), L"ab");
    if (state.written == nullptr) {
      state.error = L"cannot open written.hex";
      return nullptr;
    }
  }
  return new hid_device_();
}

int HID_API_EXPORT HID_API_CALL hid_write(hid_device* dev, const unsigned char* data, size_t length) {
  Unit& state = unit();
  std::lock_guard guard(state.mutex);
  if (dev == nullptr || state.written == nullptr || !unit_present(state.folder)) {
    state.error = L"write failed: the unit is gone";
    return -1;
  }
  std::string line;
  line.reserve(length * 2 + 1);
  static const char digits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < length; ++i) {
    // High half first: 0x02, 0x33 becomes "0233".
    line += digits[data[i] >> 4];
    line += digits[data[i] & 0x0F];
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), state.written);
  // Flushed at once so that a test can read the line while the program is still running.
  std::fflush(state.written);
  return static_cast<int>(length);
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device* dev, unsigned char* data, size_t length,
                                                 int milliseconds) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds);
  for (;;) {
    {
      Unit& state = unit();
      std::lock_guard guard(state.mutex);
      // Checked before the queue: once unplugged, reports still queued are not delivered.
      if (dev == nullptr || !unit_present(state.folder)) {
        state.error = L"read failed: the unit is gone";
        return -1;
      }
      take_new_keys_unlocked(state);
      if (!state.input.empty()) {
        const auto report = std::move(state.input.front());
        state.input.pop_front();
        // A report longer than the buffer is cut and its rest lost, since it has already left the
        // queue.
        const std::size_t n = report.size() < length ? report.size() : length;
        std::memcpy(data, report.data(), n);
        return static_cast<int>(n);
      }
    }
    // A negative timeout waits until a report comes or the unit goes; zero looks once and returns
    // 0 when there is nothing.
    if (milliseconds >= 0 && std::chrono::steady_clock::now() >= deadline) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int HID_API_EXPORT HID_API_CALL hid_read(hid_device* dev, unsigned char* data, size_t length) {
  return hid_read_timeout(dev, data, length, dev != nullptr && dev->nonblocking ? 0 : -1);
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking(hid_device* dev, int nonblock) {
  if (dev == nullptr) return -1;
  dev->nonblocking = nonblock != 0;
  return 0;
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device* dev) { delete dev; }

HID_API_EXPORT const wchar_t* HID_API_CALL hid_error(hid_device*) {
  Unit& state = unit();
  std::lock_guard guard(state.mutex);
  // The copy lets the caller use the text after the lock is released; the pointer holds until the
  // same thread calls again. A success does not clear the message.
  static thread_local std::wstring copy;
  copy = state.error;
  return copy.c_str();
}

}  // extern "C"
