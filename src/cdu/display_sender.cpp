/*
 * Builds the commands that load the fonts and set up the screen, cuts them into 64-byte F0 reports
 * and writes them to the HID device. start_unless sends six streams in a fixed order, and each
 * passes through send_display_commands, write_command_bytes_locked and _write_report. The stream
 * lock covers a whole stream but the HID lock only one report, so other holders of the HID lock
 * can write between two reports. When a write throws inside a command, the unsent rest of that
 * command is kept and goes out ahead of the next stream.
 */
#include "cdu/display_sender.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <utility>

#include "cdu/embedded_font.h"
#include "core/app_info.h"
#include "core/error.h"
#include "core/status_log.h"

namespace larkspan {

namespace {

// With the four bytes in front, bytes 60 to 63 of a report stay zero.
constexpr std::size_t COMMAND_BYTES_PER_REPORT = 56;
constexpr std::size_t COMMAND_STREAM_START = 4;  // bytes 0-3: F0, 00, counter, count
// Counted from the start of a command, whose header begins at byte 4: the time id lands on header
// bytes 4 to 6, which the table leaves zero.
constexpr std::size_t COMMAND_TIME_ID_OFFSET = 8;
constexpr std::uint8_t COMMAND_REPORT_ID = 0xF0;

// Low byte first: 640 (0x0280) in two bytes gives 80 02. Bits above the given number of bytes are
// dropped.
void append_le(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF));
}

// Nine fixed bytes, then the length in four. The payload later joined to it by _full_command must
// have just this length, as nothing there compares the two.
std::vector<std::uint8_t> header(std::uint8_t code_hi, std::uint32_t payload_length) {
  std::vector<std::uint8_t> bytes{code_hi, 0x01, 0, 0, 0, 0, 0, 0, 0};
  append_le(bytes, payload_length, 4);
  return bytes;
}

// One palette entry: group, four value bytes, entry number, seven zeros.
std::vector<std::uint8_t> palette_payload(std::uint16_t group, const std::array<std::uint8_t, 4>& value,
                                          std::uint8_t entry) {
  // Filled in place: the fixed layout needs no growing vector (and GCC 12 at -O3 misreads the
  // bounds of one that grows from two bytes).
  std::vector<std::uint8_t> payload(14, 0);
  payload[0] = static_cast<std::uint8_t>(group & 0xFF);
  payload[1] = static_cast<std::uint8_t>(group >> 8);
  std::copy(value.begin(), value.end(), payload.begin() + 2);
  payload[6] = entry;
  return payload;
}

}  // namespace

const std::map<std::string, std::vector<std::uint8_t>> DISPLAY_CMD_HEADERS{
    {"0301", header(0x03, 0)},  {"0401", header(0x04, 1)},
    {"0601", header(0x06, 25)}, {"0701", {0x07, 0x01, 0, 0, 0, 0, 0, 0, 0}},
    {"1001", header(0x10, 8)},  {"1201", header(0x12, 4)},
    {"1301", header(0x13, 4)},  {"1801", header(0x18, 8)},
    {"1901", header(0x19, 14)}, {"1A01", header(0x1A, 1)},
    {"1C01", header(0x1C, 0)},  {"1E01", header(0x1E, 0)},
};

TimeId wall_clock_time_id() {
  const auto now = std::chrono::system_clock::now();
  const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // The second modulo keeps the result in 0 to 999 for a clock before the epoch too: -1 % 1000 is
  // -1 in C++, which becomes 999.
  const auto milliseconds = static_cast<int>(((since_epoch % 1000) + 1000) % 1000);
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  // At 56.789 seconds past minute 34 this gives 197, 168, 34. The first value stays below 250, so
  // it fits its byte.
  return TimeId{static_cast<std::uint8_t>(milliseconds / 4), static_cast<std::uint8_t>((local.tm_sec * 3) % 256),
                static_cast<std::uint8_t>(local.tm_min)};
}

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
  if (report.size() != HID_REPORT_SIZE) {
    throw Error(ErrorKind::Value, "HID report must be " + std::to_string(HID_REPORT_SIZE) + " bytes, got " +
                                      std::to_string(report.size()));
  }
  int written = 0;
  {
    // Held for the write alone; the length check and both throws happen outside it.
    std::lock_guard guard(*hid_lock_);
    written = device_->write(report);
  }
  if (written <= 0) throw Error(ErrorKind::Io, "hid.write returned 0 bytes");
}

std::vector<std::uint8_t> DirectHidDisplaySender::_new_message() {
  // Counts up before use, so the first report carries 1, and 255 is followed by 0. The callers
  // here hold stream_lock_.
  counter_ = static_cast<std::uint8_t>(counter_ + 1);
  std::vector<std::uint8_t> report(HID_REPORT_SIZE, 0);
  report[0] = COMMAND_REPORT_ID;
  report[2] = counter_;
  return report;
}

void DirectHidDisplaySender::send_display_commands(const std::vector<DisplayCommand>& commands) {
  if (commands.empty()) return;
  std::lock_guard stream(stream_lock_);
  // Comes before the new commands, because the unit would otherwise read their first bytes as the
  // end of the cut one. If it throws, the new commands are not sent.
  finish_cut_commands_locked();
  // Read once, so the commands of one call all carry the same time id.
  const TimeId time_id = _time_bytes();
  // The commands end to end, each with the time id over its own bytes 8 to 10.
  std::size_t total = 0;
  for (const auto& command : commands) total += command.size();
  std::vector<std::uint8_t> bytes;
  bytes.reserve(total);
  std::vector<std::size_t> ends;
  ends.reserve(commands.size());
  for (const auto& command : commands) {
    for (std::size_t i = 0; i < command.size(); ++i) {
      const bool in_time_id = i >= COMMAND_TIME_ID_OFFSET && i < COMMAND_TIME_ID_OFFSET + time_id.size();
      bytes.push_back(in_time_id ? time_id[i - COMMAND_TIME_ID_OFFSET] : command[i]);
    }
    // The offset just past the command, which is also where the next one starts.
    ends.push_back(bytes.size());
  }
  write_command_bytes_locked(bytes, ends, false);
}

void DirectHidDisplaySender::write_command_bytes_locked(const std::vector<std::uint8_t>& bytes,
                                                        const std::vector<std::size_t>& command_ends,
                                                        bool owed_already) {
  std::vector<std::uint8_t> report = _new_message();
  std::size_t stored = 0;
  std::size_t report_start = 0;  // offset in `bytes` of the report being filled
  // A stream of 130 bytes leaves as three reports that hold 56, 56 and 18 bytes.
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    report[COMMAND_STREAM_START + stored] = bytes[at];
    ++stored;
    // A report leaves when it is full or when the stream ends, never at a command boundary.
    if (stored == COMMAND_BYTES_PER_REPORT || at + 1 == bytes.size()) {
      report[3] = static_cast<std::uint8_t>(stored);
      try {
        _write_report(report);
      } catch (...) {
        // The unit got the bytes before `report_start`: it waits for the rest of the command
        // they end inside, if they end inside one.
        const auto end = std::upper_bound(command_ends.begin(), command_ends.end(), report_start);
        // upper_bound finds the first command end beyond `report_start`. With ends 40, 100 and 130
        // and a failure at 56, the command runs from 40 to 100, so bytes 56 to 99 are owed; the
        // third command is dropped, as the unit has seen nothing of it.
        const std::size_t command_start = end == command_ends.begin() ? 0 : *(end - 1);
        // A report that starts exactly on a command boundary cut nothing, so nothing is owed. The
        // exception is the first report of an owed rest: its command began in an earlier stream,
        // so the whole rest is owed again.
        if (end != command_ends.end() && (report_start > command_start || (owed_already && report_start == 0))) {
          owed_command_bytes_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(report_start),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(*end));
        }
        throw;
      }
      report = _new_message();
      stored = 0;
      report_start = at + 1;
    }
  }
}

void DirectHidDisplaySender::finish_cut_commands_locked() {
  if (owed_command_bytes_.empty()) return;
  // Emptied before the write, so that success leaves nothing owed; a failure fills it again from
  // the first byte that did not go out.
  const std::vector<std::uint8_t> owed = std::exchange(owed_command_bytes_, {});
  write_command_bytes_locked(owed, {owed.size()}, true);
}

void DirectHidDisplaySender::finish_cut_streams() {
  std::lock_guard stream(stream_lock_);
  // Commands go first; if they fail, the exception leaves the owed screen bytes in place for a
  // later call.
  finish_cut_commands_locked();
  finish_cut_screen_locked();
}

DisplayCommand DirectHidDisplaySender::_full_command(const std::string& header_name,
                                                     const std::vector<std::uint8_t>& payload) const {
  const auto found = DISPLAY_CMD_HEADERS.find(header_name);
  if (found == DISPLAY_CMD_HEADERS.end()) throw Error(ErrorKind::Value, "unknown display command " + header_name);
  const auto& head = found->second;
  DisplayCommand command;
  command.reserve(4 + head.size() + payload.size());
  // The destination and two zeros make up the four bytes in front of the header.
  command.insert(command.end(), dest_.begin(), dest_.end());
  command.push_back(0x00);
  command.push_back(0x00);
  command.insert(command.end(), head.begin(), head.end());
  command.insert(command.end(), payload.begin(), payload.end());
  return command;
}

std::vector<DisplayCommand> DirectHidDisplaySender::pfp_init_commands() const {
  std::vector<DisplayCommand> commands;
  // 31 is 2 for reset and geometry, 2 font slots, 22 colors, 3 marks and 2 closing commands.
  commands.reserve(31);
  commands.push_back(_full_command("1E01"));
  std::vector<std::uint8_t> geometry;
  // Four numbers of two bytes each make the 8 bytes that the "1801" header announces.
  append_le(geometry, 50, 2);
  append_le(geometry, 19, 2);
  append_le(geometry, FMC_HEIGHT, 2);
  append_le(geometry, FMC_WIDTH, 2);
  commands.push_back(_full_command("1801", geometry));
  // Group 1: the two font slots (size digit 0 large, 1 small).
  commands.push_back(_full_command("1901", palette_payload(1, {1, 0, 0, 0}, 2)));
  commands.push_back(_full_command("1901", palette_payload(1, {2, 0, 0, 0}, 3)));
  // Groups 2 and 3: foreground and background colors, entries 4-14 and 15-25.
  for (std::uint16_t group = 2; group <= 3; ++group) {
    // Eleven colors fill 4 to 14 and 15 to 25, and the marks follow at 26. One more color would
    // run into the next group's first entry, so these numbers must change along with
    // PALETTE_COLORS.
    const auto first_entry = static_cast<std::uint8_t>(group == 2 ? 4 : 15);
    for (std::size_t i = 0; i < PALETTE_COLORS.size(); ++i) {
      commands.push_back(
          _full_command("1901", palette_payload(group, PALETTE_COLORS[i], static_cast<std::uint8_t>(first_entry + i))));
    }
  }
  // Group 4: the three marks.
  for (std::uint8_t mark = 0; mark < 3; ++mark) {
    commands.push_back(
        _full_command("1901", palette_payload(4, {mark, 0, 0, 0}, static_cast<std::uint8_t>(26 + mark))));
  }
  commands.push_back(_full_command("1A01", {0x02}));
  commands.push_back(_full_command("1C01"));
  return commands;
}

std::vector<DisplayCommand> DirectHidDisplaySender::clear_commands() const {
  return {
      _full_command("0401", {0x0E}),
      _full_command("0301"),
      _full_command("1201", {0xFF, 0x06, 0x07, 0x0D}),
      _full_command("1301", {0xFF, 0x06, 0x07, 0x0D}),
      _full_command("1001", {0x00, 0x00, 0x00, 0x00, 0x80, 0x02, 0xE0, 0x01}),  // 0, 0, 640, 480
      _full_command("0301"),
  };
}

FontSections DirectHidDisplaySender::load_embedded_font_commands() const {
  // Decodes the container anew on each call; one set through set_font_payload takes precedence.
  return load_font_commands(font_payload_ ? std::string_view(*font_payload_) : EMBEDDED_PFP_FONT_PAYLOAD_B64, dest_);
}

void DirectHidDisplaySender::start() { start_unless({}); }

bool DirectHidDisplaySender::start_unless(const std::function<bool()>& stop_asked) {
  {
    // A unit just opened: one that was unplugged has powered up anew and waits for nothing.
    std::lock_guard stream(stream_lock_);
    // The lock is released at the end of this block, since send_display_commands takes the same
    // non-recursive mutex further down.
    owed_command_bytes_.clear();
    owed_screen_bytes_.clear();
  }
  const auto pause = [&](double seconds) { return sleep_unless(clock_, seconds, stop_asked); };
  // A later start is for a unit plugged back in (RECONNECT = yes), which the search has just
  // seen listed and opened and which has taken the lights' reports already: its fonts follow at
  // once, so that its page is back sooner.
  if (!settled_ && !pause(DISPLAY_STARTUP_SETTLE_SECONDS)) return false;
  // Set only after the full pause, so a start that was stopped during it waits again next time.
  settled_ = true;
  log(std::string("[CDU] Loading Larkspan MCDU fonts (glyphs from ") + FONT_CREDIT + ")");
  // Fonts and commands are built before the first write, so a font error is thrown with nothing
  // sent. `steps` points into these locals, which must outlive the loop.
  const FontSections fonts = load_embedded_font_commands();
  const std::vector<DisplayCommand> set_up = pfp_init_commands();
  const std::vector<DisplayCommand> clear = clear_commands();
  // Each stream goes whole, then the pause after it, which a stop ends with the rest unsent.
  const std::pair<const std::vector<DisplayCommand>*, double> steps[] = {
      {&fonts.at("large_head"), DISPLAY_FONT_HEAD_DELAY_SECONDS},
      {&fonts.at("large_data"), DISPLAY_FONT_DATA_DELAY_SECONDS},
      {&fonts.at("small_head"), DISPLAY_FONT_HEAD_DELAY_SECONDS},
      {&fonts.at("small_data"), DISPLAY_FONT_DATA_DELAY_SECONDS},
      {&set_up, DISPLAY_INIT_DELAY_SECONDS},
      {&clear, DISPLAY_CLEAR_DELAY_SECONDS},
  };
  // The pauses add up to 0.7 seconds, or 1.0 with the settle pause of a first start.
  for (const auto& [commands, delay] : steps) {
    send_display_commands(*commands);
    // A stop is noticed only between streams, so none is cut short by it. Returning here leaves
    // started_ as it was.
    if (!pause(delay)) return false;
  }
  started_ = true;
  log("[CDU] ready");
  return true;
}

void DirectHidDisplaySender::stop() {
  try {
    // Nothing thrown here reaches the caller, so a unit that no longer answers cannot hold up the
    // rest of a shutdown. An error that only says the handle is not open is not even logged.
    force_blank_display();
  } catch (const std::exception& error) {
    if (!is_not_open_error(error)) log_debug("[CDU] shutdown error: " + describe_error(error));
  } catch (...) {
    log_debug("[CDU] shutdown error: Error: unknown failure");
  }
}

}  // namespace larkspan
