/*
 * Turns the argument array into a CommandLine value and answers the cases that need no running
 * bridge. Parsing itself prints nothing and does not exit: a fault is stored as an action with a
 * message, and answer_without_running later writes it to the error stream. The settings path
 * gathered on the way goes through settings_file_for, so the usage text and the run name the same
 * file.
 */
#include "app/command_line.h"

#include <ostream>
#include <string_view>
#include <system_error>

#include "core/app_info.h"
#include "core/text.h"
#include "os/file_locations.h"

namespace larkspan {

namespace {

constexpr std::string_view SETTINGS_OPTION = "--settings";

// The command line as read up to its first fault, marked faulty.
CommandLine fault(CommandLine command, std::string message) {
  command.action = CommandLine::Action::Error;
  command.error = std::move(message);
  return command;
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv) {
  CommandLine command;
  // Help and version are only noted here and decided after the loop, so a later fault still wins:
  // `--help --x` gives Error, not Help.
  bool help = false;
  bool version = false;
  for (int i = 1; i < argc; ++i) {
    // A null entry is read as an empty string, which matches no option and so ends as an
    // unexpected argument.
    const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    if (to_lower(arg) == "--debug") {
      command.debug = true;
    } else if (arg == "--no-unit") {
      command.no_unit = true;
    } else if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--version") {
      version = true;
    } else if (arg == SETTINGS_OPTION || arg.starts_with("--settings=")) {
      std::string_view value;
      if (arg == SETTINGS_OPTION) {
        // This form takes the next argument whatever it looks like, so `--settings --debug` names
        // a file called --debug and leaves debug off.
        if (i + 1 >= argc || argv[i + 1] == nullptr) return fault(command, "option --settings needs a file path");
        value = argv[++i];
      } else {
        // The extra 1 skips the equals sign: for `--settings=a.ini` the first 11 characters go and
        // `a.ini` remains.
        value = arg.substr(SETTINGS_OPTION.size() + 1);
      }
      if (value.empty()) return fault(command, "option --settings needs a file path");
      if (command.settings_file) return fault(command, "option --settings given twice");
      // Going through char8_t text makes the path read the bytes as UTF-8 rather than in the
      // platform's narrow encoding.
      command.settings_file = std::filesystem::path(std::u8string(value.begin(), value.end()));
    } else if (arg.starts_with("-")) {
      return fault(command, "unknown option '" + std::string(arg) + "'");
    } else {
      return fault(command, "unexpected argument '" + std::string(arg) + "'");
    }
  }
  if (help) {
    command.action = CommandLine::Action::Help;
  } else if (version) {
    command.action = CommandLine::Action::Version;
  }
  return command;
}

std::filesystem::path settings_file_for(const CommandLine& command) {
  if (!command.settings_file) return default_settings_file();
  std::error_code ec;
  // This overload reports failure through the error code instead of throwing, and the path is then
  // used as it was typed.
  const std::filesystem::path absolute = std::filesystem::absolute(*command.settings_file, ec);
  return ec ? *command.settings_file : absolute;
}

std::string version_text() { return std::string(APPLICATION_TITLE) + " " + VERSION; }

std::string usage_text(const std::filesystem::path& settings_file) {
  return "Usage: larkspan [--debug] [--no-unit] [--settings PATH]\n"
         "       larkspan --help | --version\n"
         "\n"
         "Options:\n"
         "  --debug          show the debug lines in the log\n"
         "  --no-unit        without a CDU, run the PSX link for the window's screen view\n"
         "  --settings PATH  read and save the settings in PATH\n"
         "  --help           show this help and exit\n"
         "  --version        show the version and exit\n"
         "\n"
         "Settings file: " +
         path_utf8(settings_file) + "\n";
}

std::optional<int> answer_without_running(const CommandLine& command, std::ostream& out, std::ostream& err) {
  switch (command.action) {
    case CommandLine::Action::Run:
      return std::nullopt;
    case CommandLine::Action::Help:
      out << usage_text(settings_file_for(command)) << std::flush;
      return 0;
    case CommandLine::Action::Version:
      out << version_text() << '\n' << std::flush;
      return 0;
    case CommandLine::Action::Error:
      break;
  }
  err << "larkspan: " << command.error << "\n\n" << usage_text(settings_file_for(command)) << std::flush;
  return 2;
}

}  // namespace larkspan
