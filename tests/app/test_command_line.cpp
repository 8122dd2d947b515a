// The command line: what each option line asks for, and what the program answers without
// running.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/app_info.h"
#include "os/file_locations.h"

namespace larkspan::testing {
namespace {

// Feeds made-up argument lists to the parser and checks the resulting CommandLine, then the
// settings path and the printed answer derived from it. Tests go through this helper, which puts a
// program name in front so that the listed arguments start at index 1, as they do in main. Two of
// the tests walk a table of cases, so a new option form usually needs just a new row. No bridge is
// started and no settings file is opened here.
CommandLine parse(std::vector<const char*> args) {
  args.insert(args.begin(), "larkspan");
  // The vector has no null pointer after its last argument, so the count alone marks the end of
  // the array.
  return parse_command_line(static_cast<int>(args.size()), args.data());
}

TEST(CommandLineTest, EachLineAsksForOneThing) {
  using Action = CommandLine::Action;
  struct Case {
    std::vector<const char*> args;
    Action action;
    bool debug;
    std::optional<std::filesystem::path> settings;
    std::string error;
  };
  const std::nullopt_t none = std::nullopt;
  // The rows also fix precedence: an error beats help, and help beats version even when it comes
  // second. Parsing goes on after --help, so "-h --debug" still sets debug and "--help -x" is an
  // error. Case is ignored for --debug but not for --version.
  const std::vector<Case> cases = {
      {{}, Action::Run, false, none, ""},
      {{"--debug"}, Action::Run, true, none, ""},
      {{"--DeBuG"}, Action::Run, true, none, ""},
      {{"--debug=1"}, Action::Error, false, none, "unknown option '--debug=1'"},
      {{"-debug"}, Action::Error, false, none, "unknown option '-debug'"},
      {{"--debugger"}, Action::Error, false, none, "unknown option '--debugger'"},
      {{"--settings", "my.ini"}, Action::Run, false, "my.ini", ""},
      {{"--settings=/a b/c.ini", "--debug"}, Action::Run, true, "/a b/c.ini", ""},
      {{"--help"}, Action::Help, false, none, ""},
      {{"-h", "--debug"}, Action::Help, true, none, ""},
      {{"--version"}, Action::Version, false, none, ""},
      {{"--version", "--help"}, Action::Help, false, none, ""},
      {{"--bogus"}, Action::Error, false, none, "unknown option '--bogus'"},
      {{"--help", "-x"}, Action::Error, false, none, "unknown option '-x'"},
      {{"--Version"}, Action::Error, false, none, "unknown option '--Version'"},
      {{"stray"}, Action::Error, false, none, "unexpected argument 'stray'"},
      {{"--settings"}, Action::Error, false, none, "option --settings needs a file path"},
      {{"--settings="}, Action::Error, false, none, "option --settings needs a file path"},
      {{"--settings", "a.ini", "--settings", "b.ini"}, Action::Error, false, none, "option --settings given twice"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const char* arg : c.args) line += std::string(arg) + " ";
    SCOPED_TRACE(line);
    const CommandLine command = parse(c.args);
    EXPECT_EQ(command.action, c.action);
    EXPECT_EQ(command.error, c.error);
    // On an error row the false and none are mere fillers, since debug and settings_file are not
    // compared there.
    if (c.action != Action::Error) {
      EXPECT_EQ(command.debug, c.debug);
      EXPECT_EQ(command.settings_file, c.settings);
    }
  }
}

TEST(CommandLineTest, NoUnitIsAnOptionOfItsOwn) {
  EXPECT_FALSE(parse({}).no_unit);
  EXPECT_FALSE(parse({"--debug"}).no_unit);
  const CommandLine command = parse({"--no-unit", "--debug"});
  EXPECT_EQ(command.action, CommandLine::Action::Run);
  EXPECT_TRUE(command.no_unit);
  EXPECT_TRUE(command.debug);
  // Unlike --debug, this option must be in lower case, and the message repeats it as typed.
  EXPECT_EQ(parse({"--NO-UNIT"}).error, "unknown option '--NO-UNIT'");
}

TEST(CommandLineTest, TheSettingsFileIsTheNamedOneMadeAbsoluteElseTheDefault) {
  EXPECT_EQ(settings_file_for(parse({})), default_settings_file());
  EXPECT_EQ(settings_file_for(parse({"--settings", "sub/my.ini"})), std::filesystem::current_path() / "sub/my.ini");
  const auto absolute = std::filesystem::temp_directory_path() / "x.ini";
  // The temporary string behind c_str() lives until the whole comparison is done, so the pointer
  // stays valid while it is parsed.
  EXPECT_EQ(settings_file_for(parse({"--settings", absolute.string().c_str()})), absolute);
}

TEST(CommandLineTest, HelpVersionAndFaultsAreAnsweredWithoutRunning) {
  struct Case {
    std::vector<const char*> args;
    // An empty value means there is nothing to answer and the program should go on to run.
    std::optional<int> exit_code;
    bool usage_on_out;
    bool usage_on_err;
    std::string first_line;  // of whichever stream has text
  };
  // The cases keep bare pointers into this string, so it must be declared before them and outlive
  // them.
  const std::string settings = (std::filesystem::temp_directory_path() / "chosen.ini").string();
  const std::vector<Case> cases = {
      {{"--settings", settings.c_str()}, std::nullopt, false, false, ""},
      {{"--version"}, 0, false, false, std::string("Larkspan ") + VERSION},
      {{"--help", "--settings", settings.c_str()},
       0,
       true,
       false,
       "Usage: larkspan [--debug] [--no-unit] [--settings PATH]"},
      {{"--settings", settings.c_str(), "--nope"}, 2, false, true, "larkspan: unknown option '--nope'"},
  };
  for (const auto& c : cases) {
    // front() needs at least one argument in each row, so an empty command line cannot be added to
    // this table.
    SCOPED_TRACE(c.args.front());
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(answer_without_running(parse(c.args), out, err), c.exit_code);
    const std::string text = out.str() + err.str();
    // Without a newline, find gives npos and substr returns the whole text, so silent output
    // compares equal to "".
    EXPECT_EQ(text.substr(0, text.find('\n')), c.first_line);
    // The usage text names the chosen settings file, even when a later argument is at fault, as in
    // the --nope row.
    EXPECT_EQ(out.str().find("Settings file: " + settings + "\n") != std::string::npos, c.usage_on_out);
    EXPECT_EQ(err.str().find("Settings file: " + settings + "\n") != std::string::npos, c.usage_on_err);
    for (const char* option : {"--debug", "--settings PATH", "--help", "--version"}) {
      // Holds both ways: the options are all named when usage is printed, and none of them appears
      // in the version or run rows.
      EXPECT_EQ(text.find(option) != std::string::npos, c.usage_on_out || c.usage_on_err) << option;
    }
  }
  EXPECT_EQ(version_text(), std::string("Larkspan ") + VERSION);
}

}  // namespace
}  // namespace larkspan::testing
