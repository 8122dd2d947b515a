#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace larkspan {

// The INI text of the settings file: sections in brackets, "key = value" or "key: value"
// lines, comments after '#' or ';'. Section names match exactly, keys without regard to case.

using IniSection = std::map<std::string, std::string>;  // lower-case key -> value
using IniFile = std::map<std::string, IniSection>;      // section name as written -> keys

// An Error of kind ConfigError that names the file: "{file}: {message}".
Error config_error(const std::filesystem::path& file, const std::string& message);

// No settings file comes near this size; a larger one is refused before it is read.
inline constexpr std::uintmax_t SETTINGS_FILE_MAX_BYTES = std::uintmax_t{1} << 20;

// The settings file's bytes, or nothing when there is none, when it is not a regular file (a
// folder, a device, a FIFO) or when it cannot be read: its reader takes the defaults then.
// Throws a ConfigError naming the file for one over SETTINGS_FILE_MAX_BYTES, unread.
std::optional<std::string> read_settings_bytes(const std::filesystem::path& file);

// Reads the text (a byte-order mark at its start is skipped). Throws a ConfigError naming
// `file` for text that is not UTF-8, a repeated section or key, a key before any section or a
// line that is none of these.
IniFile parse_ini(std::string_view content, const std::filesystem::path& file);

// The value of `key` in `section`, or `fallback` when either is absent.
std::string ini_lookup(const IniFile& ini, const std::string& section, const std::string& key, std::string fallback);

// Updates or adds one key in the settings file, leaving every other line (and a byte-order mark
// at the start) as it was; the section is matched exactly, as the reader matches it. A file
// that does not exist yet is created as the commented template (settings_template) with the
// value saved into it; a file that exists is never replaced by the template. The file
// is replaced by a renamed new file where that is safe, and rewritten in place where it would
// lose its owner, its other hard links, or where only the file, not its folder, may be written.
// Calls are serialised process-wide. Throws an Error when the file exists but cannot be read as
// UTF-8 text (or is too large to read), when it is not a regular file, or when this process may
// not write it or the write fails; the file is as it was then.
void save_ini_value(const std::filesystem::path& file, std::string_view section, std::string_view key,
                    std::string_view value);

// A key and its value.
using IniValue = std::pair<std::string, std::string>;
// save_ini_value for several keys of one section, in one read and one write of the file.
void save_ini_values(const std::filesystem::path& file, std::string_view section, const std::vector<IniValue>& values);
// The same for keys of several sections (a section name, its keys), in one read and one write:
// all of them are saved, or none when the write fails.
using IniSectionValues = std::pair<std::string, std::vector<IniValue>>;
void save_ini_sections(const std::filesystem::path& file, const std::vector<IniSectionValues>& sections);

}  // namespace larkspan
