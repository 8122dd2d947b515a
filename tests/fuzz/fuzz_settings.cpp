// The settings reader and updater on arbitrary files: the reader either accepts a file or
// fails with an Error; whatever the updater writes into a file the reader accepted, the
// reader accepts again, with the new value in place (the update matches section names
// exactly, as the reader does).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/settings.h"
#include "core/status_log.h"
#include "core/text.h"
#include "fuzz/scratch_folder.h"
#include "os/ini_file.h"
#include "os/settings_file.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

using namespace larkspan;

namespace {

bool loads(const std::filesystem::path& file, RuntimeConfig& runtime) {
  try {
    load_config(file, runtime);
    return true;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static testing::TempDir dir{testing::scratch_base_folder()};
  static testing::LogRecorder quiet;  // keeps the "invalid" messages off the console
  const auto file = dir / "larkspan.ini";
  std::string content(reinterpret_cast<const char*>(data), size);
  testing::write_file(file, content);

  RuntimeConfig runtime;
  if (!loads(file, runtime)) return 0;

  // Save one of the keys the program writes, with a value the reader takes for that key; the
  // choices come from the input.
  struct Choice {
    const char* key;
    const char* value;
  };
  static constexpr Choice choices[] = {
      {"ACTIVE_CDU", "L"},  {"ACTIVE_CDU", "C"}, {"ACTIVE_CDU", "R"}, {"active_cdu", "C"}, {"BRIGHTNESS", "0"},
      {"BRIGHTNESS", "23"}, {"BRIGHTNESS", "7"}, {"ATC_KEY", "ATC"},  {"ATC_KEY", "ALTN"}, {"atc_key", "ATC"},
  };
  const Choice& choice = choices[(size == 0 ? 0 : data[0]) % std::size(choices)];
  try {
    save_ini_value(file, "FMC", choice.key, choice.value);
  } catch (const Error&) {
    std::abort();  // the file was readable and writable
  }
  RuntimeConfig after;
  if (!loads(file, after)) std::abort();
  const std::string key = to_upper(choice.key);
  const std::string value = choice.value;
  if (key == "ACTIVE_CDU" && after.get_active_cdu() != value) std::abort();
  if (key == "BRIGHTNESS" && after.get_brightness_step() != std::stoi(value)) std::abort();
  if (key == "ATC_KEY" && after.get_cdu_atc_altn_user() != atc_key_value_to_altn(value)) std::abort();
  return 0;
}
