#include "core/settings.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "core/device_identity.h"
#include "core/error.h"
#include "core/file_locations.h"
#include "core/file_owner.h"
#include "core/status_log.h"
#include "core/text.h"
#include "core/utf8.h"

namespace larkspan {

namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
constexpr std::string_view LINE_END = "\r\n";
// Windows refuses to replace a file that someone has open (this program reading its settings,
// a virus scanner, a backup tool) until they let go: the replacement is tried again for 1 s.
constexpr int REPLACE_ATTEMPTS = 100;
#else
constexpr std::string_view LINE_END = "\n";
constexpr int REPLACE_ATTEMPTS = 1;
#endif
constexpr auto REPLACE_RETRY_PAUSE = std::chrono::milliseconds(10);

constexpr const char* DEFAULT_HOST = "127.0.0.1";
constexpr long long DEFAULT_PORT = 10747;
constexpr const char* DEFAULT_PID = "0xBB37";
constexpr const char* DEFAULT_DID = "33BB";
constexpr const char* DEFAULT_ATC_KEY = "ALTN";
constexpr const char* DEFAULT_LINK_STATE = "yes";

// ---------------------------------------------------------------------------------------------
// Paths and raw file access

// Every update of the settings file reads and rewrites the whole file; one lock keeps two
// updates from interleaving.
std::mutex save_lock;

// The UTF-8 byte-order mark that some editors put at the start of a text file.
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

std::string_view without_byte_order_mark(std::string_view content) {
  if (content.substr(0, BYTE_ORDER_MARK.size()) == BYTE_ORDER_MARK) content.remove_prefix(BYTE_ORDER_MARK.size());
  return content;
}

bool is_valid_utf8(std::string_view bytes) { return utf8_sanitize(bytes) == bytes; }

// The whole file, or nothing when it cannot be opened or read.
std::optional<std::string> read_bytes(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    content.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return std::nullopt;
  return content;
}

std::string unique_suffix() {
  static std::atomic<unsigned long long> counter{0};
  static const unsigned long long seed = [] {
    std::random_device device;
    const auto now = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    return (static_cast<unsigned long long>(device()) << 32) ^ now;
  }();
  std::mt19937_64 mix(seed + counter.fetch_add(1));
  return hex_upper(mix(), 16);
}

Error write_error(const fs::path& file, const std::string& reason) {
  return Error(ErrorKind::Io, "cannot write " + path_utf8(file) + ": " + reason);
}

// Whether this process may write the file, judged by opening it for writing (which changes
// nothing) rather than by its permission bits.
bool may_write(const fs::path& file) {
  const std::fstream probe(file, std::ios::in | std::ios::out | std::ios::binary);
  return probe.is_open();
}

// Writes the new content over the old from the start and cuts off what is left: the file keeps
// its owner, its permissions and every name it has.
void rewrite_in_place(const fs::path& file, std::string_view content) {
  {
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    if (!out) throw write_error(file, "the file cannot be opened for writing");
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
    if (!out) throw write_error(file, "writing the new content failed");
  }
  std::error_code ec;
  fs::resize_file(file, content.size(), ec);
  if (ec) throw write_error(file, ec.message());
}

// The file a symbolic link ends at, following a chain of links; the file itself need not
// exist. Throws for a loop or an unreadable link.
fs::path link_target(const fs::path& link) {
  constexpr int MAX_LINK_HOPS = 40;
  fs::path at = link;
  std::error_code ec;
  for (int hops = 0; fs::is_symlink(at, ec); ++hops) {
    if (hops == MAX_LINK_HOPS) throw write_error(link, "too many levels of symbolic links");
    const fs::path next = fs::read_symlink(at, ec);
    if (ec) throw write_error(link, ec.message());
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return at;
}

// Replaces the file's content as a whole. Where it is safe, the new text goes to a temporary
// file in the same folder, which is then renamed over the file, so a failed write never leaves
// it cut short. Where a replacement would lose something, the file is rewritten in place: a
// folder this process may not write, a file with other hard links, or an owner or group that
// the new file could not be given.
void replace_file_content(const fs::path& file, std::string_view content) {
  std::error_code ec;
  const bool linked = fs::is_symlink(file, ec);
  // Keep a link and update what it points to, also when that does not exist yet.
  const fs::path target = linked ? link_target(file) : file;
  const fs::file_status old_status = fs::status(target, ec);
  const bool existed = fs::exists(old_status);
  if (existed) {
    if (!may_write(target)) throw write_error(target, "this user may not write the file");
    if (fs::hard_link_count(target, ec) > 1 && !ec) {
      rewrite_in_place(target, content);
      return;
    }
  }

  if (!existed && target.has_parent_path()) {
    if (linked) {
      // A link into a folder that is not there: the user's link stays as it is.
      if (!fs::is_directory(target.parent_path(), ec)) {
        throw write_error(file, "it links to " + path_utf8(target) + ", whose folder does not exist");
      }
    } else {
      // A settings file in the per-user folder: the folder does not exist before the first save.
      fs::create_directories(target.parent_path(), ec);
    }
  }

  fs::path temp = target;
  temp += ".tmp-" + unique_suffix();
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) {
      const std::string reason = std::error_code(errno, std::generic_category()).message();
      // The folder may be closed to this user while the file itself is open to it.
      if (existed) {
        rewrite_in_place(target, content);
        return;
      }
      throw write_error(target, reason);
    }
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
    out.close();
    if (!out) {
      fs::remove(temp, ec);
      throw write_error(target, "writing the new content failed");
    }
  }
  if (existed) {
    const std::optional<FileOwner> old_owner = file_owner(target);
    const std::optional<FileOwner> new_owner = file_owner(temp);
    if (old_owner && new_owner && *old_owner != *new_owner && !set_file_owner(temp, *old_owner)) {
      fs::remove(temp, ec);
      rewrite_in_place(target, content);
      return;
    }
    fs::permissions(temp, old_status.permissions(), ec);
  }
  fs::rename(temp, target, ec);
  for (int attempt = 1; ec == std::errc::permission_denied && attempt < REPLACE_ATTEMPTS; ++attempt) {
    std::this_thread::sleep_for(REPLACE_RETRY_PAUSE);
    fs::rename(temp, target, ec);
  }
  if (ec) {
    const std::string reason = ec.message();
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw write_error(target, reason);
  }
}

// ---------------------------------------------------------------------------------------------
// Lines

struct Line {
  std::string text;
  bool has_end = false;
};

// Lines end at LF, CR LF or CR; the last line may have no end.
std::vector<Line> split_lines(std::string_view content) {
  std::vector<Line> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < content.size()) {
    const char c = content[i];
    if (c == '\n' || c == '\r') {
      lines.push_back({std::string(content.substr(start, i - start)), true});
      i += (c == '\r' && i + 1 < content.size() && content[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < content.size()) lines.push_back({std::string(content.substr(start)), false});
  return lines;
}

std::string join_lines(const std::vector<Line>& lines) {
  std::string out;
  for (const auto& line : lines) {
    out += line.text;
    if (line.has_end) out += LINE_END;
  }
  return out;
}

enum class LineKind { Blank, Comment, Header, Key, Unreadable };

// How a line reads. The reader and the update share it, so that both see the same sections
// and the same keys.
struct ParsedLine {
  LineKind kind = LineKind::Unreadable;
  std::string_view name;   // section name (as written) or key (blanks removed)
  std::string_view value;  // key value, blanks removed
};

ParsedLine parse_line(std::string_view text) {
  const std::string_view s = trim(text);
  if (s.empty()) return {LineKind::Blank, {}, {}};
  if (s.front() == '#' || s.front() == ';') return {LineKind::Comment, {}, {}};
  if (s.front() == '[') {
    // "[name]", possibly followed by other text: the name runs to the last "]".
    const std::size_t close = s.rfind(']');
    if (close != std::string_view::npos && close >= 2) return {LineKind::Header, s.substr(1, close - 1), {}};
  }
  const std::size_t split = s.find_first_of("=:");
  if (split == std::string_view::npos) return {};
  const std::string_view key = trim(s.substr(0, split));
  if (key.empty()) return {};
  return {LineKind::Key, key, trim(s.substr(split + 1))};
}

// ---------------------------------------------------------------------------------------------
// Reading

using IniSection = std::map<std::string, std::string>;  // lower-case key -> value
using IniFile = std::map<std::string, IniSection>;      // section name as written -> keys

Error config_error(const fs::path& file, const std::string& message) {
  return Error(ErrorKind::Config, path_utf8(file) + ": " + message);
}

IniFile parse_ini(std::string_view content, const fs::path& file) {
  if (!is_valid_utf8(content)) throw config_error(file, "the file is not valid UTF-8 text");
  IniFile ini;
  IniSection* current = nullptr;
  std::string current_name;
  const auto lines = split_lines(without_byte_order_mark(content));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& text = lines[i].text;
    const std::string where = "line " + std::to_string(i + 1) + " ";
    const ParsedLine line = parse_line(text);
    switch (line.kind) {
      case LineKind::Blank:
      case LineKind::Comment:
        break;
      case LineKind::Header: {
        current_name = std::string(line.name);
        auto [it, added] = ini.try_emplace(current_name);
        if (!added) throw config_error(file, where + "repeats section [" + current_name + "]");
        current = &it->second;
        break;
      }
      case LineKind::Key: {
        if (current == nullptr) throw config_error(file, where + "sets a key before any section: '" + text + "'");
        const std::string key = to_lower(line.name);
        if (!current->try_emplace(key, std::string(line.value)).second) {
          throw config_error(file,
                             where + "repeats key '" + std::string(line.name) + "' in section [" + current_name + "]");
        }
        break;
      }
      case LineKind::Unreadable:
        throw config_error(file, where + "is not a section, a key or a comment: '" + text + "'");
    }
  }
  return ini;
}

std::string lookup(const IniFile& ini, const std::string& section, const std::string& key, std::string fallback) {
  const auto s = ini.find(section);
  if (s == ini.end()) return fallback;
  const auto k = s->second.find(to_lower(key));
  if (k == s->second.end()) return fallback;
  return k->second;
}

std::string single_quoted(std::string_view value) { return "'" + std::string(value) + "'"; }

std::string remove_all(std::string text, std::string_view what) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
    text.erase(at, what.size());
  }
  return text;
}

// Hexadecimal digits with an optional "0x"/"0X" in front; no sign.
std::optional<long long> parse_hex(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty()) return std::nullopt;
  unsigned long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
  return static_cast<long long>(value);
}

std::optional<std::uint8_t> parse_hex_pair(std::string_view pair) {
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
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return negative ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
}

}  // namespace

// -------------------------------------------------------------------------------------------------

int atc_key_value_to_altn(std::optional<std::string_view> value) {
  if (!value) return 0;
  return to_upper(trim(*value)) == "ALTN" ? 1 : 0;
}

std::string atc_altn_to_ini_value(long long flag) { return flag == 1 ? "ALTN" : "ATC"; }

ConfigValues load_config(const fs::path& file, RuntimeConfig& runtime) {
  const auto content = read_bytes(file);
  const IniFile ini = content ? parse_ini(*content, file) : IniFile{};

  ConfigValues result;
  result.host = std::string(trim(lookup(ini, "PSX", "host", DEFAULT_HOST)));

  const std::string port_text(trim(lookup(ini, "PSX", "port", std::to_string(DEFAULT_PORT))));
  const auto port = parse_decimal(port_text);
  if (!port) throw config_error(file, "[PSX] port is not a whole number: " + single_quoted(port_text));
  result.port = *port;

  result.vendor_id = WINCTRL_VENDOR_ID;

  const std::string pid_text(trim(lookup(ini, "FMC", "PID", DEFAULT_PID)));
  const auto pid = parse_hex(pid_text);
  if (!pid) throw config_error(file, "[FMC] PID is not a hexadecimal number: " + single_quoted(pid_text));
  result.product_id = *pid;
  result.serial = std::string(trim(lookup(ini, "FMC", "SERIAL", "")));

  std::string did = remove_all(to_upper(trim(lookup(ini, "FMC", "DID", DEFAULT_DID))), "0X");
  if (utf8_decode_lossy(did).size() != 4) {
    log("[CONFIG] invalid FMC DID=" + single_quoted(did) + "; using " + DEFAULT_DID);
    did = DEFAULT_DID;
  }
  const auto dest_high = parse_hex_pair(std::string_view(did).substr(0, 2));
  const auto dest_low = parse_hex_pair(std::string_view(did).substr(2));
  if (!dest_high || !dest_low)
    throw config_error(file, "[FMC] DID is not two hexadecimal pairs: " + single_quoted(did));
  result.unit.dest = DestId{*dest_high, *dest_low};
  result.unit.label = pfp_device_label(result.product_id);

  std::string atc_key = to_upper(trim(lookup(ini, "FMC", "ATC_KEY", DEFAULT_ATC_KEY)));
  if (atc_key != "ATC" && atc_key != "ALTN") {
    log("[CONFIG] invalid FMC ATC_KEY=" + single_quoted(atc_key) + "; using " + DEFAULT_ATC_KEY);
    atc_key = DEFAULT_ATC_KEY;
  }
  runtime.set_cdu_atc_altn(atc_key_value_to_altn(atc_key));

  std::string active_cdu = to_upper(trim(lookup(ini, "FMC", "ACTIVE_CDU", std::string(DEFAULT_CDU))));
  if (active_cdu != "L" && active_cdu != "C" && active_cdu != "R") {
    log("[CONFIG] invalid FMC ACTIVE_CDU=" + single_quoted(active_cdu) + "; using " + std::string(DEFAULT_CDU));
    active_cdu = DEFAULT_CDU;
  }
  runtime.set_active_cdu(active_cdu);

  std::string reconnect = to_lower(trim(lookup(ini, "FMC", "RECONNECT", "no")));
  if (reconnect != "yes" && reconnect != "no") {
    log("[CONFIG] invalid FMC RECONNECT=" + single_quoted(reconnect) + "; using no");
    reconnect = "no";
  }
  result.reconnect = reconnect == "yes";

  const std::string brightness_text(trim(lookup(ini, "FMC", "BRIGHTNESS", std::to_string(BRIGHTNESS_STEP_DEFAULT))));
  const auto brightness = parse_decimal_saturating(brightness_text);
  if (!brightness)
    throw config_error(file, "[FMC] BRIGHTNESS is not a whole number: " + single_quoted(brightness_text));
  runtime.set_brightness_step(*brightness);  // limited to 0..23 without a message

  std::string link_state = to_lower(trim(lookup(ini, "FMC", "LINK_STATE", DEFAULT_LINK_STATE)));
  if (link_state != "yes" && link_state != "no") {
    log("[CONFIG] invalid FMC LINK_STATE=" + single_quoted(link_state) + "; using " + DEFAULT_LINK_STATE);
    link_state = DEFAULT_LINK_STATE;
  }
  result.link_state = link_state == "yes";

  log_debug("[CONFIG] PSX " + result.host + ":" + std::to_string(result.port));
  log_debug("[CONFIG] FMC VID=" + hex_lower_prefixed(static_cast<unsigned long long>(result.vendor_id)) +
            " PID=" + hex_lower_prefixed(static_cast<unsigned long long>(result.product_id)) + " DID=" + did +
            (result.serial.empty() ? "" : " SERIAL=" + result.serial));
  log_debug("[CONFIG] FMC ATC_KEY=" + atc_altn_to_ini_value(runtime.get_cdu_atc_altn_user()));
  log_debug("[CONFIG] FMC ACTIVE_CDU=" + runtime.get_active_cdu());
  log_debug("[CONFIG] FMC BRIGHTNESS=" + std::to_string(runtime.get_brightness_step()));
  log_debug("[CONFIG] FMC LINK_STATE=" + link_state);
  log_debug("[CONFIG] Display control: direct HID");
  log_debug("[CONFIG] LED/backlight control: direct HID");
  return result;
}

void save_ini_value(const fs::path& file, std::string_view section, std::string_view key, std::string_view value) {
  std::lock_guard guard(save_lock);

  const std::string section_header = "[" + std::string(section) + "]";
  const std::string key_lower = to_lower(trim(key));

  std::error_code ec;
  const fs::file_status status = fs::status(file, ec);
  if (status.type() == fs::file_type::not_found) {
    std::string content = section_header;
    content += LINE_END;
    content += key_lower + " = " + std::string(value);
    content += LINE_END;
    content += LINE_END;
    replace_file_content(file, content);
    return;
  }
  const auto content = read_bytes(file);
  if (!content) {
    throw Error(ErrorKind::Io, "cannot read " + path_utf8(file) + (ec ? ": " + ec.message() : std::string()));
  }
  if (!is_valid_utf8(*content)) throw Error(ErrorKind::Io, "cannot read " + path_utf8(file) + " as UTF-8 text");

  // A byte-order mark is kept in front of the first line.
  const std::string_view text = without_byte_order_mark(*content);
  const std::string_view mark = std::string_view(*content).substr(0, content->size() - text.size());
  std::vector<Line> lines = split_lines(text);
  const std::string new_line = std::string(key) + " = " + std::string(value);

  bool in_section = false;
  bool section_found = false;
  bool key_found = false;
  std::size_t insert_index = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const ParsedLine line = parse_line(lines[i].text);
    if (line.kind == LineKind::Header) {
      if (in_section && !key_found) insert_index = i;
      // Exactly as the reader matches it: "[fmc]" is not the section "FMC".
      in_section = line.name == section;
      if (in_section) {
        section_found = true;
        insert_index = i + 1;
      }
      continue;
    }
    if (!in_section) continue;
    insert_index = i + 1;
    // Key lines in either form, "key = value" or "key: value", as the reader takes them.
    if (line.kind == LineKind::Key && to_lower(line.name) == key_lower) {
      lines[i].text = new_line;
      key_found = true;
      break;
    }
  }

  if (!section_found) {
    if (!lines.empty()) lines.back().has_end = true;
    lines.push_back({"", true});
    lines.push_back({section_header, true});
    lines.push_back({new_line, true});
  } else if (!key_found) {
    if (insert_index == lines.size() && insert_index > 0) lines[insert_index - 1].has_end = true;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_index), Line{new_line, true});
  }

  replace_file_content(file, std::string(mark) + join_lines(lines));
}

SaveSetting setting_saver(fs::path file) {
  return [file = std::move(file)](std::string_view section, std::string_view key, std::string_view value) {
    save_ini_value(file, section, key, value);
  };
}

}  // namespace larkspan
