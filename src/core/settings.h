#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime_config.h"

namespace larkspan {

// What load_config hands back to the bridge routine.
struct ConfigValues {
  std::string host;
  long long port = 10747;
  long long vendor_id = 0;
  long long product_id = 0;
};

// The settings file beside the executable ("larkspan.ini" in the program's folder). Tests and
// tools may point it elsewhere; any thread may read it.
std::filesystem::path config_file();
void set_config_file(std::filesystem::path path);

// Reads the settings file once at start-up: sets the runtime state's ATC key mode, active CDU
// and brightness step, the process-wide destination id and device label, logs the "invalid"
// messages and the debug lines. Throws an Error (kind ConfigError) for a malformed file or a
// malformed port, PID, DID pair or BRIGHTNESS.
ConfigValues load_config(const std::filesystem::path& file, RuntimeConfig& runtime);
ConfigValues load_config();

// Updates or adds one key in the settings file, leaving every other line (and a byte-order mark
// at the start) as it was; the section is matched exactly, as the reader matches it. The file
// is replaced by a renamed new file where that is safe, and rewritten in place where it would
// lose its owner, its other hard links, or where only the file, not its folder, may be written.
// Calls are serialised process-wide. Throws an Error when the file exists but cannot be read as
// UTF-8 text, or when this process may not write it or the write fails.
void save_ini_value(const std::filesystem::path& file, std::string_view section, std::string_view key,
                    std::string_view value);
void save_ini_value(std::string_view section, std::string_view key, std::string_view value);

// 1 when the trimmed, upper-cased value is "ALTN", 0 otherwise (also when absent).
int atc_key_value_to_altn(std::optional<std::string_view> value);
// "ALTN" for 1, "ATC" otherwise.
std::string atc_altn_to_ini_value(long long flag);

}  // namespace larkspan
