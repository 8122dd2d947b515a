/*
 * Turns the settings file into the values a run starts with, and writes settings and the window's
 * placement back. Both loaders parse the file into an IniFile and look each key up with its
 * default as text, so a file without content takes the same path with an empty IniFile.
 * load_config logs or throws, depending on the key, and puts part of its result into the
 * RuntimeConfig. load_desktop_settings turns a malformed file into an absent result and collects
 * its messages instead of logging them.
 */
#include "os/settings_file.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "core/error.h"
#include "core/status_log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "os/ini_file.h"
#include "os/regular_file.h"

namespace larkspan {

namespace {

namespace fs = std::filesystem;

// The default DID as the settings file writes it ("33BB").
std::string default_did() { return hex_upper(PFP_DEST_DEFAULT[0], 2) + hex_upper(PFP_DEST_DEFAULT[1], 2); }
constexpr const char* DEFAULT_ATC_KEY = "ALTN";

std::string single_quoted(std::string_view value) { return "'" + std::string(value) + "'"; }

// A yes/no key: its value, or `fallback` (told to `complain`) when the file holds something else.
template <typename Complain>
bool read_switch(const IniFile& ini, const std::string& section, const std::string& key, bool fallback,
                 Complain complain) {
  // An absent key yields the fallback's own text, which parses back to the fallback, so only a
  // value really in the file can cause a complaint.
  const std::string text = ini_lookup(ini, section, key, yes_no(fallback));
  const auto value = parse_yes_no(text);
  if (!value) {
    complain("[CONFIG] invalid " + section + " " + key + "=" + single_quoted(to_lower(trim(text))) + "; using " +
             yes_no(fallback));
  }
  return value.value_or(fallback);
}

// `what` must not be empty, or the loop would never end. The search goes on from the place of the
// cut, so a match formed across the cut stays: removing "0X" from "00XX" leaves "0X".
std::string remove_all(std::string text, std::string_view what) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
    text.erase(at, what.size());
  }
  return text;
}

std::optional<std::uint8_t> parse_hex_pair(std::string_view pair) {
  // Both characters are checked here, so a sign, a blank or a prefix is refused whatever parse_hex
  // accepts. Two hex digits give at most 255, which fits the cast.
  const auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); };
  if (pair.size() != 2 || !is_hex(pair[0]) || !is_hex(pair[1])) return std::nullopt;
  const auto value = parse_hex(pair);
  if (!value) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

// A decimal whole number; one too long for the type is taken as the largest of its sign, so a
// huge brightness still clamps instead of failing.
std::optional<long long> parse_decimal_saturating(std::string_view text) {
  if (const auto value = parse_decimal(text)) return value;
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  // parse_decimal has already refused the text, so if only digits remain after the sign, it was
  // too long. "-99999999999999999999" gives the smallest long long; "-" alone or "12a" gives none.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return negative ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
}

// The window's coordinates and sizes: whole numbers well beyond any desktop are not taken.
constexpr long long WINDOW_COORDINATE_LIMIT = 100000;

std::optional<int> window_number(const IniFile& ini, const char* key) {
  const auto value = parse_decimal(trim(ini_lookup(ini, WINDOW_SECTION, key, "")));
  // Both limits are themselves allowed, and the range makes the cast to int lossless.
  if (!value || *value < -WINDOW_COORDINATE_LIMIT || *value > WINDOW_COORDINATE_LIMIT) return std::nullopt;
  return static_cast<int>(*value);
}

std::optional<ScreenPoint> window_point(const IniFile& ini, const char* x_key, const char* y_key) {
  const auto x = window_number(ini, x_key);
  const auto y = window_number(ini, y_key);
  // Half a point is no use: when either coordinate is absent or unreadable, the other is dropped
  // too.
  if (!x || !y) return std::nullopt;
  return ScreenPoint{*x, *y};
}

// The member pointer picks x or y, so one helper serves both coordinates; an absent point is
// written as empty text.
std::string number_or_empty(const std::optional<ScreenPoint>& point, int ScreenPoint::*coordinate) {
  return point ? std::to_string((*point).*coordinate) : std::string();
}

}  // namespace

std::optional<std::string> settings_file_refusal(const fs::path& file) {
  const auto refused = not_a_regular_file(file);
  if (!refused) return std::nullopt;
  return "[CONFIG] The settings file is refused: " + *refused + ". This run uses the default settings and saves none.";
}

// Keys are handled one by one, and the first that throws ends the load. The ATC key and active CDU
// are set in `runtime` before BRIGHTNESS is checked, so an error there leaves those two already
// changed.
ConfigValues load_config(const fs::path& file, RuntimeConfig& runtime) {
  const auto content = read_settings_bytes(file);
  const IniFile ini = content ? parse_ini(*content, file) : IniFile{};

  ConfigValues result;
  result.host = std::string(trim(ini_lookup(ini, "PSX", "host", PSX_DEFAULT_HOST)));

  const std::string port_text(trim(ini_lookup(ini, "PSX", "port", std::to_string(PSX_DEFAULT_PORT))));
  const auto port = parse_decimal(port_text);
  if (!port) throw config_error(file, "[PSX] port is not a whole number: " + single_quoted(port_text));
  // No connection can be made to any other, so the link would retry it for good.
  if (*port < 0 || *port > PSX_PORT_MAX) {
    throw config_error(file,
                       "[PSX] port is outside 0-" + std::to_string(PSX_PORT_MAX) + ": " + single_quoted(port_text));
  }
  result.port = *port;

  result.vendor_id = WINCTRL_VENDOR_ID;

  // The default goes in as prefixed hex text and takes the same route as a value from the file, so
  // parse_hex has to accept that form.
  const std::string pid_text(trim(ini_lookup(ini, "FMC", "PID", hex_lower_prefixed(PFP_PRODUCT_ID_DEFAULT))));
  const auto pid = parse_hex(pid_text);
  if (!pid) throw config_error(file, "[FMC] PID is not a hexadecimal number: " + single_quoted(pid_text));
  result.product_id = *pid;
  result.serial = std::string(trim(ini_lookup(ini, "FMC", "SERIAL", "")));

  // Upper-casing first lets one search find both "0x" and "0X": "0x33bb" and "0x330xbb" both
  // become "33BB".
  std::string did = remove_all(to_upper(trim(ini_lookup(ini, "FMC", "DID", default_did()))), "0X");
  // Length is counted in characters, not bytes. A wrong length is only logged and replaced, while
  // four characters that are not hex digits stop the load below: "33B" falls back to the default,
  // "33BG" throws.
  if (utf8_decode_lossy(did).size() != 4) {
    log("[CONFIG] invalid FMC DID=" + single_quoted(did) + "; using " + default_did());
    did = default_did();
  }
  // Four characters take at least four bytes, so neither substr can start past the end. Characters
  // of several bytes make a part too long or not hex, and parse_hex_pair refuses it.
  const auto dest_high = parse_hex_pair(std::string_view(did).substr(0, 2));
  const auto dest_low = parse_hex_pair(std::string_view(did).substr(2));
  if (!dest_high || !dest_low)
    throw config_error(file, "[FMC] DID is not two hexadecimal pairs: " + single_quoted(did));
  result.unit.dest = DestId{*dest_high, *dest_low};
  // Needs product_id, which is set above.
  result.unit.label = pfp_device_label(result.product_id);

  std::string atc_key = to_upper(trim(ini_lookup(ini, "FMC", "ATC_KEY", DEFAULT_ATC_KEY)));
  // Compared after trimming and upper-casing, so " altn " is accepted. Other text is logged and
  // replaced, so the conversion below only sees these two words.
  if (atc_key != "ATC" && atc_key != "ALTN") {
    log("[CONFIG] invalid FMC ATC_KEY=" + single_quoted(atc_key) + "; using " + DEFAULT_ATC_KEY);
    atc_key = DEFAULT_ATC_KEY;
  }
  runtime.set_cdu_atc_altn(atc_key_value_to_altn(atc_key));

  std::string active_cdu = to_upper(trim(ini_lookup(ini, "FMC", "ACTIVE_CDU", std::string(DEFAULT_CDU))));
  // The letter is checked against the known CDUs before it reaches the runtime state; an unknown
  // one costs a log line, not the start.
  if (std::find(CDU_LETTERS.begin(), CDU_LETTERS.end(), active_cdu) == CDU_LETTERS.end()) {
    log("[CONFIG] invalid FMC ACTIVE_CDU=" + single_quoted(active_cdu) + "; using " + std::string(DEFAULT_CDU));
    active_cdu = DEFAULT_CDU;
  }
  runtime.set_active_cdu(active_cdu);

  const auto log_line = [](const std::string& line) { log(line); };
  result.reconnect = read_switch(ini, "FMC", "RECONNECT", false, log_line);

  const std::string brightness_text(
      trim(ini_lookup(ini, "FMC", "BRIGHTNESS", std::to_string(BRIGHTNESS_STEP_DEFAULT))));
  const auto brightness = parse_decimal_saturating(brightness_text);
  if (!brightness)
    throw config_error(file, "[FMC] BRIGHTNESS is not a whole number: " + single_quoted(brightness_text));
  runtime.set_brightness_step(*brightness);  // limited to 0..23 without a message

  result.link_state = read_switch(ini, "FMC", "LINK_STATE", LINK_STATE_DEFAULT, log_line);

  // A frame delay that cannot be read, or lies outside what works, is a slip, not a reason to stop.
  const std::string frame_delay_text(
      trim(ini_lookup(ini, "FMC", "FRAME_DELAY", std::to_string(FRAME_DELAY_DEFAULT_MS))));
  long long frame_delay = FRAME_DELAY_DEFAULT_MS;
  // The condition is negated, but `value` is still in scope in the else branch, where it is known
  // to hold a number.
  if (const auto value = parse_decimal_saturating(frame_delay_text); !value) {
    log("[CONFIG] invalid FMC FRAME_DELAY=" + single_quoted(frame_delay_text) + "; using " +
        std::to_string(FRAME_DELAY_DEFAULT_MS));
  } else {
    frame_delay = std::clamp(*value, FRAME_DELAY_MIN_MS, FRAME_DELAY_MAX_MS);
    // Only a value that clamping changed gets a message. It quotes the text from the file, so a
    // number too long for the type is shown as it was typed, not as the saturated one.
    if (frame_delay != *value) {
      log("[CONFIG] FMC FRAME_DELAY=" + frame_delay_text + " is outside " + std::to_string(FRAME_DELAY_MIN_MS) + "-" +
          std::to_string(FRAME_DELAY_MAX_MS) + " ms; using " + std::to_string(frame_delay));
    }
  }
  // From milliseconds to seconds in floating point: 25 becomes 0.025, where whole-number division
  // would give 0.
  result.frame_delay_seconds = static_cast<double>(frame_delay) / 1000.0;

  result.no_unit = read_switch(ini, "FMC", "NO_UNIT", false, log_line);

  log_debug("[CONFIG] PSX " + result.host + ":" + std::to_string(result.port));
  log_debug("[CONFIG] FMC VID=" + hex_lower_prefixed(static_cast<unsigned long long>(result.vendor_id)) +
            " PID=" + hex_lower_prefixed(static_cast<unsigned long long>(result.product_id)) + " DID=" + did +
            (result.serial.empty() ? "" : " SERIAL=" + result.serial));
  // These three are read back from `runtime`, so the log shows what took effect, such as a
  // brightness step after limiting.
  log_debug("[CONFIG] FMC ATC_KEY=" + atc_altn_to_ini_value(runtime.get_cdu_atc_altn_user()));
  log_debug("[CONFIG] FMC ACTIVE_CDU=" + runtime.get_active_cdu());
  log_debug("[CONFIG] FMC BRIGHTNESS=" + std::to_string(runtime.get_brightness_step()));
  log_debug(std::string("[CONFIG] FMC LINK_STATE=") + yes_no(result.link_state));
  log_debug("[CONFIG] FMC FRAME_DELAY=" + std::to_string(frame_delay) + " ms");
  log_debug("[CONFIG] Display control: direct HID");
  log_debug("[CONFIG] LED/backlight control: direct HID");
  return result;
}

std::optional<DesktopSettings> load_desktop_settings(const fs::path& file) {
  IniFile ini;
  try {
    // Without content `ini` stays empty and the lookups below give their defaults; only an Error
    // makes the result absent.
    if (const auto content = read_settings_bytes(file)) ini = parse_ini(*content, file);
  } catch (const Error&) {
    return std::nullopt;
  }

  DesktopSettings settings;
  WindowPlacement& window = settings.window;
  // Anything but "mini", an absent key included, means the full window, without a message.
  window.mini = to_lower(trim(ini_lookup(ini, WINDOW_SECTION, "MODE", ""))) == "mini";
  window.position = window_point(ini, "X", "Y");
  // Zero, negative or unreadable sizes leave the placement's own default in place. Width and
  // height are judged separately, so one bad value does not cost the other.
  if (const auto width = window_number(ini, "WIDTH"); width && *width > 0) window.width = *width;
  if (const auto height = window_number(ini, "HEIGHT"); height && *height > 0) window.height = *height;
  window.mini_position = window_point(ini, "MINI_X", "MINI_Y");

  settings.autostart = read_switch(ini, "DESKTOP", "AUTOSTART", AUTOSTART_DEFAULT,
                                   [&](std::string line) { settings.messages.push_back(std::move(line)); });
  return settings;
}

bool save_window_placement(const fs::path& file, const WindowPlacement& placement) {
  std::error_code ec;
  // The error code keeps this from throwing; a path that cannot be checked counts as no file.
  if (!fs::exists(file, ec)) return false;
  // These key names must match the ones load_desktop_settings reads. All seven go out in one call,
  // and an absent position is passed as empty text.
  save_ini_values(file, WINDOW_SECTION,
                  {
                      {"MODE", placement.mini ? "mini" : "full"},
                      {"X", number_or_empty(placement.position, &ScreenPoint::x)},
                      {"Y", number_or_empty(placement.position, &ScreenPoint::y)},
                      {"WIDTH", std::to_string(placement.width)},
                      {"HEIGHT", std::to_string(placement.height)},
                      {"MINI_X", number_or_empty(placement.mini_position, &ScreenPoint::x)},
                      {"MINI_Y", number_or_empty(placement.mini_position, &ScreenPoint::y)},
                  });
  return true;
}

SaveSetting setting_saver(fs::path file) {
  // The function owns its copy of the path, so it can outlive the caller's argument.
  return [file = std::move(file)](std::string_view section, std::string_view key, std::string_view value) {
    // Checked at each save, not once when bound, because the path may come to name something else
    // during the run. A file that does not exist yet is not refused.
    if (settings_file_refusal(file)) return;
    save_ini_value(file, section, key, value);
  };
}

}  // namespace larkspan
