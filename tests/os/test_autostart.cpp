#include "os/autostart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "os/file_locations.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace larkspan::testing {
namespace {

namespace fs = std::filesystem;

// Going through u8string makes the path read the bytes as UTF-8 on every platform; on Windows a
// plain char string would be read in the system's code page.
fs::path utf8_path(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

// The value of a string key as a desktop reads it: its escapes undone. None for an escape the
// rules do not have.
std::optional<std::string> desktop_string_value(const std::string& value) {
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      text += value[i];
      continue;
    }
    if (++i == value.size()) return std::nullopt;
    switch (value[i]) {
      case 's':
        text += ' ';
        break;
      case 'n':
        text += '\n';
        break;
      case 't':
        text += '\t';
        break;
      case 'r':
        text += '\r';
        break;
      case '\\':
        text += '\\';
        break;
      default:
        return std::nullopt;
    }
  }
  return text;
}

// An Exec line's words by its quoting rules. None for a reserved character outside quotes or an
// unfinished quote or escape.
std::optional<std::vector<std::string>> exec_words(const std::string& expanded) {
  const std::string reserved = "\t\n\"'\\><~|&;$*?#()`";
  std::vector<std::string> arguments;
  std::size_t i = 0;
  while (i < expanded.size()) {
    if (expanded[i] == ' ') {
      ++i;
      continue;
    }
    std::string argument;
    if (expanded[i] == '"') {
      for (++i;; ++i) {
        if (i == expanded.size()) return std::nullopt;
        if (expanded[i] == '"') break;
        if (expanded[i] == '\\') {
          if (++i == expanded.size() || std::string("\"`$\\").find(expanded[i]) == std::string::npos) {
            return std::nullopt;
          }
        }
        argument += expanded[i];
      }
      ++i;
      if (i < expanded.size() && expanded[i] != ' ') return std::nullopt;
    } else {
      for (; i < expanded.size() && expanded[i] != ' '; ++i) {
        if (reserved.find(expanded[i]) != std::string::npos) return std::nullopt;
        argument += expanded[i];
      }
    }
    arguments.push_back(argument);
  }
  return arguments;
}

// Reads an Exec value back as the rules have a desktop read it: the string escapes first, then
// "%%", then the quoting rules. None for what the rules do not allow (also another field code).
std::optional<std::vector<std::string>> parse_desktop_exec(const std::string& value) {
  const auto text = desktop_string_value(value);
  if (!text) return std::nullopt;
  std::string expanded;
  for (std::size_t i = 0; i < text->size(); ++i) {
    if ((*text)[i] != '%') {
      expanded += (*text)[i];
    } else if (i + 1 < text->size() && (*text)[i + 1] == '%') {
      expanded += '%';
      ++i;
    } else {
      return std::nullopt;
    }
  }
  return exec_words(expanded);
}

// The program and its arguments that an Exec value starts: a start through the shell as the
// entry writes it ("/bin/sh -c 'exec \"$0\" \"$@\"' program arguments…") runs its $0.
std::optional<std::vector<std::string>> started_command(const std::string& value) {
  auto arguments = parse_desktop_exec(value);
  if (arguments && arguments->size() >= 4 && (*arguments)[0] == "/bin/sh" && (*arguments)[1] == "-c" &&
      (*arguments)[2] == R"(exec "$0" "$@")") {
    arguments->erase(arguments->begin(), arguments->begin() + 3);
  }
  return arguments;
}

// A key's raw value in an entry's text; empty when it has none.
std::string entry_value(const std::string& text, const std::string& key) {
  const std::size_t at = text.find("\n" + key + "=");
  if (at == std::string::npos) return {};
  const std::size_t start = at + key.size() + 2;
  return text.substr(start, text.find('\n', start) - start);
}

// Reads a command line back as CommandLineToArgvW does: the program's name up to its closing
// quote, then the arguments with their backslash and quote rules.
std::vector<std::string> parse_windows_command(const std::string& line) {
  std::vector<std::string> arguments;
  std::size_t i = 0;
  std::string program;
  // Backslashes have no special meaning in the program's name, so it is read apart from the
  // arguments and the first quote after the opening one ends it.
  if (!line.empty() && line[0] == '"') {
    const std::size_t end = line.find('"', 1);
    program = line.substr(1, end - 1);
    // Without a closing quote the name takes the rest of the line and no arguments follow.
    i = end == std::string::npos ? line.size() : end + 1;
  } else {
    for (; i < line.size() && line[i] != ' ' && line[i] != '\t'; ++i) program += line[i];
  }
  arguments.push_back(program);
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // Checked after the blanks are skipped, so trailing blanks do not add an empty argument.
    if (i == line.size()) break;
    std::string argument;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      // The run of backslashes is counted first because its meaning depends on what follows: they
      // are halved before a quote and literal anywhere else.
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        // Two backslashes and a quote give one backslash and a quote that opens or closes; three
        // and a quote give one backslash and a literal quote.
        argument.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          argument += '"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          // A doubled quote inside quotes is one literal quote and the quoted part goes on. The
          // extra step here skips the first of the pair, the step below the second.
          argument += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        argument.append(backslashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) argument += line[i++];
      }
    }
    arguments.push_back(argument);
  }
  return arguments;
}

// Paths that must reach the program unchanged.
const std::vector<std::string> AWKWARD_PATHS = {
    "/home/pilot/captain.ini",
    "/home/pilot/my settings/captain unit.ini",
    "/home/pilot/\"quoted\" name.ini",
    "/home/pilot/100% captain.ini",
    "/home/pilot/%f and %%.ini",
    "/home/pilot/back\\slash\\.ini",
    "/home/pilot/it's $HOME `x` (a;b) & c|d <e> ~f *?#.ini",
    "/home/pilot/tab\there and\nnewline.ini",
    "/home/pilot/caf\xC3\xA9 \xE2\x9C\x93.ini",
    "C:\\Users\\Pilot Name\\Larkspan\\",
    "C:\\Users\\a\\\\\"b\\\" c\\\\",
};

// Expected values are C++ literals, so one level of backslashes belongs to the source. In /a\b the
// single backslash becomes two inside the quotes and four in the string value. A percent sign is
// doubled but does not call for quotes by itself, and a newline turns into backslash and n,
// escaped at the string level only.
TEST(DesktopExec, QuotesOnlyWhatNeedsItAndEscapesInsideQuotes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/usr/bin/larkspan", "/usr/bin/larkspan"},
      {"--settings", "--settings"},
      {"", "\"\""},
      {"/a b/c.ini", "\"/a b/c.ini\""},
      // The backslash that escapes inside the quotes is escaped once more as a string value.
      {"/a/\"b\".ini", "\"/a/\\\\\"b\\\\\".ini\""},
      {"/a/$b`c`.ini", "\"/a/\\\\$b\\\\`c\\\\`.ini\""},
      // A backslash: escaped inside the quotes, then once more as a string value.
      {"/a\\b", "\"/a\\\\\\\\b\""},
      {"/a/100%.ini", "/a/100%%.ini"},
      {"/a b/100%.ini", "\"/a b/100%%.ini\""},
      {"/a/it's", "\"/a/it's\""},
      {"/a/line\nend", "\"/a/line\\nend\""},
  };
  for (const auto& [argument, expected] : cases) {
    EXPECT_EQ(desktop_exec_argument(argument), expected) << argument;
  }
}

TEST(DesktopExec, EveryPathReachesTheProgramUnchanged) {
  for (const std::string program : {"/opt/my apps/larkspan", "/opt/100% apps/larkspan", "/home/p/%f/la\nrkspan"}) {
    for (const std::string& path : AWKWARD_PATHS) {
      const AutostartTarget target{utf8_path(program), utf8_path(path), true};
      const std::string text = desktop_entry_text(target);
      const std::string exec = entry_value(text, "Exec");
      const auto command = started_command(exec);
      ASSERT_TRUE(command.has_value()) << exec;
      EXPECT_EQ(*command, (std::vector<std::string>{program, "--settings", path})) << exec;
      EXPECT_EQ(desktop_string_value(entry_value(text, "TryExec")), program) << "TryExec is a plain string";
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10) << "one line per key, whatever the paths hold";
    }
  }
}

TEST(WindowsCommand, QuotesAsTheCRuntimeReadsItBack) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain.ini", "plain.ini"},
      {"", "\"\""},
      {"C:\\a b\\c.ini", "\"C:\\a b\\c.ini\""},
      {"C:\\a b\\", "\"C:\\a b\\\\\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"C:\\no\\spaces\\", "C:\\no\\spaces\\"},
      {"100% sure.ini", "\"100% sure.ini\""},
  };
  for (const auto& [argument, expected] : cases) {
    EXPECT_EQ(windows_command_argument(argument), expected) << argument;
  }
  // The table covers single arguments; this reads whole commands back, with a program path that
  // contains a space.
  for (const std::string& path : AWKWARD_PATHS) {
    const AutostartTarget target{"C:\\Program Files\\Larkspan\\bin\\larkspan.exe", utf8_path(path), true};
    EXPECT_EQ(parse_windows_command(run_value_command(target)),
              (std::vector<std::string>{"C:\\Program Files\\Larkspan\\bin\\larkspan.exe", "--settings", path}))
        << run_value_command(target);
  }
  // With false as the third field the settings file is left out, and the program is quoted
  // although it has no space.
  EXPECT_EQ(run_value_command({"C:\\L\\larkspan.exe", "C:\\L\\larkspan.ini", false}), "\"C:\\L\\larkspan.exe\"");
}

// The name is how a later run finds its entry again, so it has to be the same for the same
// settings file and different for another, even when only the folder differs.
TEST(AutostartNames, OnePerSettingsFile) {
  const AutostartTarget plain{"/usr/bin/larkspan", "/home/p/.config/larkspan/larkspan.ini", false};
  EXPECT_EQ(desktop_entry_name(plain), "larkspan.desktop");
  EXPECT_EQ(run_value_name(plain), "Larkspan");

  const AutostartTarget captain{"/usr/bin/larkspan", "/home/p/units/captain.ini", true};
  const AutostartTarget other_captain{"/usr/bin/larkspan", "/home/p/old/captain.ini", true};
  // The two UTF-8 bytes of the o with dots and the space become three underscores and the
  // apostrophe a fourth, which gives f___o_d.
  const AutostartTarget odd{"/usr/bin/larkspan", utf8_path("/home/p/f\xC3\xB6 o'd.ini"), true};
  const std::string name = desktop_entry_name(captain);
  EXPECT_TRUE(name.starts_with("larkspan-captain-") && name.ends_with(".desktop")) << name;
  EXPECT_NE(name, desktop_entry_name(other_captain)) << "same file name, another folder";
  EXPECT_EQ(name, desktop_entry_name(captain)) << "the same every run";
  EXPECT_TRUE(desktop_entry_name(odd).starts_with("larkspan-f___o_d-")) << desktop_entry_name(odd);
  EXPECT_TRUE(run_value_name(captain).starts_with("Larkspan captain ")) << run_value_name(captain);
  EXPECT_NE(run_value_name(captain), run_value_name(other_captain));
}

// The desktop's autostart folder in a temporary XDG_CONFIG_HOME.
class DesktopAutostartTest : public ::testing::Test {
 protected:
  // The order of the members matters: folder and target are built from dir, and entry from both of
  // them.
  TempDir dir;
  fs::path folder = dir / "autostart";
  AutostartTarget target{"/usr/bin/larkspan", dir / "captain.ini", true};
  fs::path entry = folder / desktop_entry_name(target);
};

// Each call returns the line to log, or nothing when the entry already matches and was not
// written.
TEST_F(DesktopAutostartTest, YesWritesTheEntryAndRefreshesItOnlyWhenItDiffers) {
  EXPECT_EQ(apply_desktop_autostart(true, target, folder), "[CONFIG] Autostart at login: wrote " + path_utf8(entry));
  EXPECT_EQ(read_file(entry), desktop_entry_text(target));
  EXPECT_EQ(apply_desktop_autostart(true, target, folder), std::nullopt) << "already there: nothing to log";

  // The program moved: the entry follows it.
  const AutostartTarget moved{"/opt/larkspan/bin/larkspan", target.settings_file, true};
  // The same entry path is expected for the moved program, because the name follows the settings
  // file and not the program.
  EXPECT_EQ(apply_desktop_autostart(true, moved, folder), "[CONFIG] Autostart at login: wrote " + path_utf8(entry));
  EXPECT_NE(read_file(entry).find("Exec=/opt/larkspan/bin/larkspan --settings"), std::string::npos);

  // Another settings file has an entry of its own beside it.
  const AutostartTarget other{"/usr/bin/larkspan", dir / "first officer.ini", true};
  ASSERT_TRUE(apply_desktop_autostart(true, other, folder).has_value());
  // Nothing else may be left in the temporary folder; the settings files are only named here and
  // never created.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"autostart"}));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

TEST_F(DesktopAutostartTest, NoRemovesOnlyOurEntry) {
  // Turning autostart off must not create the autostart folder as a side effect.
  EXPECT_EQ(apply_desktop_autostart(false, target, folder), std::nullopt) << "nothing there, nothing done";
  EXPECT_FALSE(fs::exists(folder));

  ASSERT_TRUE(apply_desktop_autostart(true, target, folder).has_value());
  EXPECT_EQ(apply_desktop_autostart(false, target, folder), "[CONFIG] Autostart at login: removed " + path_utf8(entry));
  EXPECT_FALSE(fs::exists(entry));

  // An entry of that name that Larkspan did not write is left alone, whatever the setting.
  const std::string theirs = "[Desktop Entry]\nType=Application\nName=Larkspan\nExec=larkspan --debug\n";
  // The file name and the Name key both match Larkspan's, so neither is enough to make an entry
  // ours. Turning autostart off passes over it silently; turning it on says why nothing was
  // written.
  write_file(entry, theirs);
  EXPECT_EQ(apply_desktop_autostart(false, target, folder), std::nullopt);
  EXPECT_EQ(apply_desktop_autostart(true, target, folder),
            "[CONFIG] Autostart at login: " + path_utf8(entry) + " is not Larkspan's own entry; left as it is");
  EXPECT_EQ(read_file(entry), theirs);
}

TEST_F(DesktopAutostartTest, AFailureSaysWhatAndWhy) {
  write_file(folder, "a file where the folder should be");
  const auto line = apply_desktop_autostart(true, target, folder);
  ASSERT_TRUE(line.has_value());
  EXPECT_TRUE(line->starts_with("[CONFIG] Autostart at login failed: cannot write " + path_utf8(entry) + ": "))
      << *line;
  EXPECT_EQ(apply_desktop_autostart(true, target, fs::path()),
            "[CONFIG] Autostart at login failed: no home folder to hold the desktop's autostart entry");
}

#if defined(__linux__)
TEST_F(DesktopAutostartTest, TheProgramUsesXdgConfigHome) {
  const ScopedEnvironment config_home("XDG_CONFIG_HOME", dir.path().string());
  const AutostartTarget plain{"/usr/bin/larkspan", dir / "larkspan.ini", false};
  const fs::path plain_entry = dir / "autostart" / "larkspan.desktop";
  EXPECT_EQ(apply_autostart(true, plain), "[CONFIG] Autostart at login: wrote " + path_utf8(plain_entry));
  const std::string text = read_file(plain_entry);
  EXPECT_NE(text.find("\nExec=/usr/bin/larkspan\n"), std::string::npos) << "no --settings for the default file";
  EXPECT_NE(text.find("\nX-Larkspan-Settings=" + (dir / "larkspan.ini").string() + "\n"), std::string::npos);
  EXPECT_EQ(apply_autostart(false, plain), "[CONFIG] Autostart at login: removed " + path_utf8(plain_entry));
  EXPECT_FALSE(fs::exists(plain_entry));
}
#endif

#if !defined(_WIN32)
// Whether GLib would find the program as named: a path must be an executable file, a bare name
// one in PATH.
bool glib_finds_program(const std::string& name) {
  const auto runnable = [](const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string::npos) return runnable(utf8_path(name));
  const char* search = std::getenv("PATH");
  std::string folders = search != nullptr ? search : "";
  for (std::size_t start = 0; start <= folders.size();) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    if (end > start && runnable(fs::path(folders.substr(start, end - start)) / name)) return true;
    start = end + 1;
  }
  return false;
}

// Why a GLib-based desktop would not load the entry: it looks for TryExec's program, and for
// the Exec line's first word as written, quotes undone but "%%" not yet turned into "%".
std::optional<std::string> glib_refusal(const std::string& text) {
  const auto try_exec = desktop_string_value(entry_value(text, "TryExec"));
  if (!try_exec || (!try_exec->empty() && !glib_finds_program(*try_exec))) return "TryExec: no such program";
  const auto exec = desktop_string_value(entry_value(text, "Exec"));
  const auto words = exec ? exec_words(*exec) : std::nullopt;
  if (!words || words->empty()) return "Exec cannot be read";
  if (!glib_finds_program(words->front())) return "Exec: no program " + words->front();
  return std::nullopt;
}

// A stand-in for the program in `folder` that writes its arguments to `out`, one a line.
fs::path make_program(const fs::path& folder, const fs::path& out) {
  fs::create_directories(folder);
  fs::path program = folder / "larkspan";
  write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" >'" + out.string() + "'\n");
  fs::permissions(program, fs::perms::owner_all);
  return program;
}

TEST_F(DesktopAutostartTest, GlibDesktopsLoadTheEntryWhereverTheProgramIs) {
  for (const std::string folder : {"bin", "100% sure", "%f and %%", "it's \"odd\" $HOME"}) {
    SCOPED_TRACE(folder);
    const fs::path program = make_program(dir / folder, dir / "out.txt");
    const std::string text = desktop_entry_text({program, dir / "captain 100%.ini", true});
    EXPECT_EQ(glib_refusal(text), std::nullopt) << text;
    // Once the program is gone (the package removed), the entry is passed over.
    fs::remove(program);
    EXPECT_EQ(glib_refusal(text), "TryExec: no such program");
  }
}
#endif

#if defined(__linux__)
// GLib's own loader, where it is installed: the entry written for a program in a folder with
// "%" starts that program with the settings file, and desktop-file-validate accepts it.
TEST_F(DesktopAutostartTest, GlibStartsTheEntryOfAProgramInAFolderWithPercent) {
  if (std::system("command -v gio >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "GLib's gio tool is not installed (Debian: libglib2.0-bin)";
  }
  const fs::path out = dir / "arguments.txt";
  const AutostartTarget odd{make_program(dir / "100% sure", out), dir / "captain 100%.ini", true};
  ASSERT_TRUE(apply_desktop_autostart(true, odd, folder).has_value());
  const fs::path written = folder / desktop_entry_name(odd);
  ASSERT_EQ(std::system(("gio launch '" + written.string() + "' >/dev/null 2>&1").c_str()), 0) << read_file(written);
  EXPECT_TRUE(eventually([&] { return fs::exists(out) && !read_file(out).empty(); }, 10.0));
  EXPECT_EQ(read_file(out), "--settings\n" + (dir / "captain 100%.ini").string() + "\n");
  if (std::system("command -v desktop-file-validate >/dev/null 2>&1") == 0) {
    EXPECT_EQ(std::system(("desktop-file-validate '" + written.string() + "'").c_str()), 0);
  }
}
#endif

#if defined(_WIN32)
// The Run value of a settings file no one else uses, written, refreshed and removed in this
// user's registry; a value of that name without Larkspan's mark is left alone.
TEST(RunValueAutostart, WrittenRefreshedAndRemovedOnlyWhenOurs) {
  TempDir dir;
  const AutostartTarget target{"C:\\Program Files\\Larkspan\\bin\\larkspan.exe", dir / "run value test.ini", true};
  const std::string shown =
      "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\" + run_value_name(target);
  EXPECT_EQ(apply_autostart(false, target), std::nullopt);
  EXPECT_EQ(apply_autostart(true, target), "[CONFIG] Autostart at login: wrote " + shown);
  EXPECT_EQ(apply_autostart(true, target), std::nullopt);
  const AutostartTarget moved{"D:\\Larkspan\\larkspan.exe", target.settings_file, true};
  EXPECT_EQ(apply_autostart(true, moved), "[CONFIG] Autostart at login: wrote " + shown);
  EXPECT_EQ(apply_autostart(false, moved), "[CONFIG] Autostart at login: removed " + shown);
  EXPECT_EQ(apply_autostart(false, moved), std::nullopt);

  // Someone else's value of that name.
  const std::wstring name = utf8_path(run_value_name(target)).wstring();
  const std::wstring command = L"other.exe";
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", name.c_str(),
                            REG_SZ, command.c_str(), static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  EXPECT_EQ(apply_autostart(true, target),
            "[CONFIG] Autostart at login: " + shown + " is not Larkspan's own entry; left as it is");
  EXPECT_EQ(apply_autostart(false, target), std::nullopt);
  EXPECT_EQ(RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", name.c_str()),
            ERROR_SUCCESS)
      << "the value was left as it was";
}

// A registry value of this user's that a test uses, put back as it was at the end (this user's
// own "Larkspan" start at login, where the tests run on a machine that has one).
class KeptRegistryValue {
 public:
  KeptRegistryValue(std::wstring key, std::wstring name) : key_(std::move(key)), name_(std::move(name)) {
    wchar_t buffer[4096] = {};
    DWORD size = sizeof(buffer);
    if (RegGetValueW(HKEY_CURRENT_USER, key_.c_str(), name_.c_str(), RRF_RT_REG_SZ, nullptr, buffer, &size) ==
        ERROR_SUCCESS) {
      value_ = buffer;
    }
    RegDeleteKeyValueW(HKEY_CURRENT_USER, key_.c_str(), name_.c_str());
  }
  ~KeptRegistryValue() {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, key_.c_str(), name_.c_str());
    if (value_) {
      RegSetKeyValueW(HKEY_CURRENT_USER, key_.c_str(), name_.c_str(), REG_SZ, value_->c_str(),
                      static_cast<DWORD>((value_->size() + 1) * sizeof(wchar_t)));
    }
  }
  KeptRegistryValue(const KeptRegistryValue&) = delete;
  KeptRegistryValue& operator=(const KeptRegistryValue&) = delete;

 private:
  std::wstring key_;
  std::wstring name_;
  std::optional<std::wstring> value_;
};

// Two copies of the program, each with the settings file it finds by itself (an installed one
// with the file in the user's folder, a ZIP copy with the file beside it): each has its own Run
// value, and each removes only its own.
TEST(RunValueAutostart, AnotherSettingsFilesValueIsKept) {
  const KeptRegistryValue kept_run(L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Larkspan");
  const KeptRegistryValue kept_mark(L"Software\\Larkspan\\Autostart", L"Larkspan");
  TempDir dir;
  const AutostartTarget installed{"C:\\Users\\P\\AppData\\Local\\Programs\\Larkspan\\bin\\larkspan.exe",
                                  dir / "appdata" / "larkspan.ini", false};
  const AutostartTarget zip{"D:\\larkspan-zip\\bin\\larkspan.exe", dir / "zip" / "larkspan.ini", false};
  const std::wstring run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  const auto run_value = [&](const std::string& name) -> std::optional<std::string> {
    const std::wstring wide_name = utf8_path(name).wstring();
    wchar_t buffer[1024] = {};
    DWORD size = sizeof(buffer);
    if (RegGetValueW(HKEY_CURRENT_USER, run_key.c_str(), wide_name.c_str(), RRF_RT_REG_SZ, nullptr, buffer, &size) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    return path_utf8(fs::path(buffer));
  };
  const std::string shown = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\";
  const std::string zip_name = run_value_name({zip.executable, zip.settings_file, true});
  ASSERT_EQ(apply_autostart(true, installed), "[CONFIG] Autostart at login: wrote " + shown + "Larkspan");
  EXPECT_EQ(apply_autostart(true, zip), "[CONFIG] Autostart at login: wrote " + shown + zip_name);
  EXPECT_EQ(run_value("Larkspan"), run_value_command(installed));
  EXPECT_EQ(run_value(zip_name), "\"D:\\larkspan-zip\\bin\\larkspan.exe\"");
  EXPECT_EQ(apply_autostart(true, installed), std::nullopt) << "each finds its own value again";
  EXPECT_EQ(apply_autostart(true, zip), std::nullopt);

  // The ZIP copy with AUTOSTART = no: its own value goes, the installed copy's stays.
  EXPECT_EQ(apply_autostart(false, zip), "[CONFIG] Autostart at login: removed " + shown + zip_name);
  EXPECT_EQ(run_value(zip_name), std::nullopt);
  EXPECT_EQ(run_value("Larkspan"), run_value_command(installed));
  // And the other way round.
  ASSERT_TRUE(apply_autostart(true, zip).has_value());
  EXPECT_EQ(apply_autostart(false, installed), "[CONFIG] Autostart at login: removed " + shown + "Larkspan");
  EXPECT_EQ(run_value("Larkspan"), std::nullopt);
  EXPECT_EQ(run_value(zip_name), run_value_command(zip));
  EXPECT_EQ(apply_autostart(false, zip), "[CONFIG] Autostart at login: removed " + shown + zip_name);
  EXPECT_EQ(run_value(zip_name), std::nullopt);
}
#endif

}  // namespace
}  // namespace larkspan::testing
