#pragma once

#include <filesystem>
#include <string>

namespace larkspan {

// A short name for a whole path, the same from build to build and run to run: FNV-1a (32 bits)
// of its UTF-8 text, as 8 lower-case hex digits. Names the login entries and the one-run
// channel of a settings file.
std::string path_hash(const std::filesystem::path& path);

}  // namespace larkspan
