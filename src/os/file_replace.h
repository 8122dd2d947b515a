#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace larkspan {

// The whole file, or nothing when it cannot be opened or read (also for a folder).
std::optional<std::string> read_file_bytes(const std::filesystem::path& path);

// Replaces the file's content as a whole. Where it is safe, the new text goes to a temporary
// file in the same folder, which is then renamed over the file, so a failed write never leaves
// it cut short. Where a replacement would lose something, the file is rewritten in place: a
// folder this process may not write, a file with other hard links, or an owner or group that
// the new file could not be given. A symbolic link stays and what it points to is updated.
// Throws an Error (kind IOError) when the file cannot be written.
void replace_file_content(const std::filesystem::path& file, std::string_view content);

}  // namespace larkspan
