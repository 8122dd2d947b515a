#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

namespace larkspan {

// What the command line asks for.
struct CommandLine {
  enum class Action { Run, Help, Version, Error };
  Action action = Action::Run;
  // --debug, in any letter case.
  bool debug = false;
  // --no-unit: without a usable unit, run the PSX link for the window's screen view.
  bool no_unit = false;
  // --settings PATH (or --settings=PATH).
  std::optional<std::filesystem::path> settings_file;
  // For Action::Error: what was wrong, e.g. "unknown option '--x'".
  std::string error;
};

// Reads the options after the program name. --help and --version win over everything else
// that is valid; the first fault makes the whole line an error (what came before it is kept,
// so that the usage can name the settings file).
CommandLine parse_command_line(int argc, const char* const* argv);

// The settings file this run uses: the one named by --settings (made absolute), else the default
// (default_settings_file: beside the executable, or in the user's configuration folder).
std::filesystem::path settings_file_for(const CommandLine& command);

// "Larkspan 1.54".
std::string version_text();
// The options and the settings file this run would use, one per line.
std::string usage_text(const std::filesystem::path& settings_file);

// Answers --help, --version and a faulty command line on `out` / `err` and returns the exit
// code (0, or 2 for a fault); none when the program is to run.
std::optional<int> answer_without_running(const CommandLine& command, std::ostream& out, std::ostream& err);

}  // namespace larkspan
