/*
 * Folds the path's UTF-8 bytes into a 32-bit number, printed at a fixed width.
 */
#include "os/path_hash.h"

#include <cstdint>

#include "core/text.h"
#include "os/file_locations.h"

namespace larkspan {

std::string path_hash(const std::filesystem::path& path) {
  std::uint32_t hash = 2166136261u;
  for (const char c : path_utf8(path)) {
    // The cast stops bytes above 127 from sign-extending into the upper bits.
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return to_lower(hex_upper(hash, 8));
}

}  // namespace larkspan
