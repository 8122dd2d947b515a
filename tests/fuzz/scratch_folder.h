#pragma once

#include <filesystem>

namespace larkspan::testing {

// Where a fuzz target keeps the files it rewrites on every run. A settings file is saved by
// renaming a new file over the old one, which on a disk file system waits for the disk:
// memory-backed storage is used where there is any, the system's temporary folder otherwise.
inline std::filesystem::path scratch_base_folder() {
  const std::filesystem::path memory = "/dev/shm";
  std::error_code ec;
  return std::filesystem::is_directory(memory, ec) ? memory : std::filesystem::temp_directory_path();
}

}  // namespace larkspan::testing
