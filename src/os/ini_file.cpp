#include "os/ini_file.h"

#include <mutex>
#include <system_error>
#include <vector>

#include "core/error.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/utf8.h"
#include "os/file_locations.h"
#include "os/file_replace.h"
#include "os/regular_file.h"

namespace larkspan {

namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
constexpr std::string_view LINE_END = "\r\n";
#else
constexpr std::string_view LINE_END = "\n";
#endif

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

}  // namespace

Error config_error(const fs::path& file, const std::string& message) {
  return Error(ErrorKind::Config, path_utf8(file) + ": " + message);
}

std::optional<std::string> read_settings_bytes(const fs::path& file) {
  try {
    return read_file_bytes(file, SETTINGS_FILE_MAX_BYTES);
  } catch (const FileTooLarge& error) {
    throw config_error(file, "the file holds " + std::to_string(error.size()) +
                                 " bytes, more than a settings file ever needs (1 MiB); it is not read");
  }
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

std::string ini_lookup(const IniFile& ini, const std::string& section, const std::string& key, std::string fallback) {
  const auto s = ini.find(section);
  if (s == ini.end()) return fallback;
  const auto k = s->second.find(to_lower(key));
  if (k == s->second.end()) return fallback;
  return k->second;
}

namespace {

// Sets one key in the lines of a settings file: the key's line in the first matching section
// is replaced; a key not there goes after the section's last line, a section not there is
// appended.
void update_lines(std::vector<Line>& lines, std::string_view section, std::string_view key, std::string_view value) {
  const std::string key_lower = to_lower(trim(key));
  const std::string new_line = std::string(key) + (value.empty() ? " =" : " = " + std::string(value));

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
    lines.push_back({"[" + std::string(section) + "]", true});
    lines.push_back({new_line, true});
  } else if (!key_found) {
    if (insert_index == lines.size() && insert_index > 0) lines[insert_index - 1].has_end = true;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_index), Line{new_line, true});
  }
}

}  // namespace

void save_ini_values(const fs::path& file, std::string_view section, const std::vector<IniValue>& values) {
  save_ini_sections(file, {{std::string(section), values}});
}

void save_ini_sections(const fs::path& file, const std::vector<IniSectionValues>& sections) {
  std::lock_guard guard(save_lock);

  std::error_code ec;
  const fs::file_status status = fs::status(file, ec);
  if (const auto refused = not_a_regular_file(file)) {
    throw Error(ErrorKind::Io, "cannot write " + path_utf8(file) + ": " + *refused);
  }
  std::string mark;
  std::vector<Line> lines;
  if (status.type() == fs::file_type::not_found) {
    // The first file is the commented template, with the values saved into it.
    lines = split_lines(settings_template());
  } else {
    const auto content = read_settings_bytes(file);
    if (!content) {
      throw Error(ErrorKind::Io, "cannot read " + path_utf8(file) + (ec ? ": " + ec.message() : std::string()));
    }
    if (!is_valid_utf8(*content)) throw Error(ErrorKind::Io, "cannot read " + path_utf8(file) + " as UTF-8 text");
    // A byte-order mark is kept in front of the first line.
    const std::string_view text = without_byte_order_mark(*content);
    mark = content->substr(0, content->size() - text.size());
    lines = split_lines(text);
  }

  for (const auto& [section, values] : sections) {
    for (const auto& [key, value] : values) update_lines(lines, section, key, value);
  }
  replace_file_content(file, mark + join_lines(lines));
}

void save_ini_value(const fs::path& file, std::string_view section, std::string_view key, std::string_view value) {
  save_ini_values(file, section, {{std::string(key), std::string(value)}});
}

}  // namespace larkspan
