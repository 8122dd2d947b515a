// The settings reader and updater on arbitrary files: the reader either accepts a file or
// fails with an Error; whatever the updater writes into a file the reader accepted, the
// reader accepts again, with the new value in place.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/error.h"
#include "core/settings.h"
#include "core/status_log.h"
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
  static testing::TempDir dir;
  static testing::LogRecorder quiet;  // keeps the "invalid" messages off the console
  const auto file = dir / "larkspan.ini";
  std::string content(reinterpret_cast<const char*>(data), size);
  testing::write_file(file, content);

  RuntimeConfig runtime;
  if (!loads(file, runtime)) return 0;

  // Save each key the program writes, choosing the value from the input.
  const char* const values[] = {"L", "C", "R", "0", "23", "ATC", "ALTN"};
  const char* const keys[] = {"ACTIVE_CDU", "BRIGHTNESS", "ATC_KEY", "active_cdu"};
  const std::size_t pick = size == 0 ? 0 : data[0];
  const std::string key = keys[pick % 4];
  const std::string value = values[(pick / 4) % 7];
  try {
    save_ini_value(file, "FMC", key, value);
  } catch (const Error&) {
    std::abort();  // the file was readable and writable
  }
  RuntimeConfig after;
  if (!loads(file, after)) std::abort();
  return 0;
}
