#include "os/autostart.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/text.h"
#include "os/file_locations.h"
#include "os/file_replace.h"
#include "os/path_hash.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace larkspan {

namespace {

namespace fs = std::filesystem;

// The line that marks an entry as ours, and names the settings file it starts with.
constexpr std::string_view DESKTOP_MARK = "X-Larkspan-Settings=";

// The settings file's stem in letters, digits, "-" and "_", at most 40 of them.
std::string safe_stem(const fs::path& file) {
  std::string stem;
  for (const char c : path_utf8(file.stem())) {
    const bool safe =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    // Works on bytes, so a two-byte character becomes "__". Different stems can end up alike ("a
    // b" and "a_b"); the path hash that follows in the names tells them apart.
    stem += safe ? c : '_';
    if (stem.size() == 40) break;
  }
  return stem;
}

// The value of a string key of a desktop entry: backslashes and control characters escaped.
std::string desktop_string(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Looks only for the key at the start of a line, not at the path behind it. Trimming lets indented
// lines and CR LF endings match.
bool has_desktop_mark(std::string_view content) {
  std::size_t start = 0;
  while (start < content.size()) {
    // On a last line without a line feed `end` is npos; the huge length is cut to the text's end
    // by substr, so that line is checked too.
    const std::size_t end = content.find('\n', start);
    if (trim(content.substr(start, end - start)).starts_with(DESKTOP_MARK)) return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

std::string wrote_line(const std::string& where) { return "[CONFIG] Autostart at login: wrote " + where; }
std::string removed_line(const std::string& where) { return "[CONFIG] Autostart at login: removed " + where; }
std::string not_ours_line(const std::string& where) {
  return "[CONFIG] Autostart at login: " + where + " is not Larkspan's own entry; left as it is";
}
std::string failed_line(const char* what, const std::string& where, const std::string& reason) {
  return std::string("[CONFIG] Autostart at login failed: cannot ") + what + " " + where + ": " + reason;
}

#if defined(_WIN32)
constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::string_view RUN_KEY_SHOWN = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Where Explorer keeps a Run value switched off in Task Manager, under the same name.
constexpr const wchar_t* STARTUP_APPROVED_KEY =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
// Which Run values are ours: a value of the same name here, holding the settings file it starts
// with. The uninstaller reads these too.
constexpr const wchar_t* MARK_KEY = L"Software\\Larkspan\\Autostart";

// Through char8_t the path constructor reads the bytes as UTF-8; plain char would be read in the
// system's ANSI code page.
std::wstring wide(std::string_view utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())).wstring(); }

std::string system_reason(LSTATUS status) { return std::system_category().message(static_cast<int>(status)); }

// Whether the value exists, of any type, and its text when it is a string.
struct RegistryValue {
  bool exists = false;
  std::optional<std::wstring> text;
};

// A key that cannot be opened reads as a value that does not exist. The first query gets type and
// size, the second the text.
RegistryValue read_value(const wchar_t* key_name, const std::wstring& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key_name, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return {};
  RegistryValue value;
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    value.exists = true;
    // A value of another type exists but has no text, so it never equals the wanted command.
    if (type == REG_SZ) {
      // `size` counts bytes, and a stored string may lack its terminator; the extra zero element
      // ends it in that case.
      std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
      if (RegQueryValueExW(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.data()), &size) ==
          ERROR_SUCCESS) {
        value.text = std::wstring(buffer.data());
      }
    }
  }
  RegCloseKey(key);
  return value;
}

LSTATUS write_value(const wchar_t* key_name, const std::wstring& name, const std::wstring& text) {
  HKEY key = nullptr;
  // Creates the key when it is missing, as the mark's key is before the first entry.
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, key_name, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  // The length is in bytes and includes the terminating null, as REG_SZ requires.
  status = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return status;
}

LSTATUS delete_value(const wchar_t* key_name, const std::wstring& name) {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, key_name, 0, KEY_SET_VALUE, &key);
  if (status != ERROR_SUCCESS) return status;
  status = RegDeleteValueW(key, name.c_str());
  RegCloseKey(key);
  return status;
}

// Larkspan's marks: each Run value it wrote, by name, with the settings file it is for.
std::vector<std::pair<std::wstring, std::wstring>> read_marks() {
  std::vector<std::pair<std::wstring, std::wstring>> marks;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, MARK_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return marks;
  for (DWORD index = 0;; ++index) {
    // A value name holds at most 16383 characters.
    std::vector<wchar_t> name(16384, L'\0');
    DWORD name_size = static_cast<DWORD>(name.size());
    DWORD type = 0;
    if (RegEnumValueW(key, index, name.data(), &name_size, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) break;
    marks.emplace_back(std::wstring(name.data(), name_size), std::wstring());
  }
  RegCloseKey(key);
  for (auto& [name, file] : marks) file = read_value(MARK_KEY, name).text.value_or(L"");
  return marks;
}

// Windows compares paths without regard to case.
bool same_file(const std::wstring& recorded, const fs::path& file) {
  const std::wstring a = fs::path(recorded).lexically_normal().wstring();
  const std::wstring b = file.lexically_normal().wstring();
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// Removes a Run value and what Explorer keeps beside it (Task Manager's startup switch).
LSTATUS delete_run_value(const std::wstring& name) {
  delete_value(STARTUP_APPROVED_KEY, name);
  return delete_value(RUN_KEY, name);
}

std::optional<std::string> apply_run_value(bool wanted, const AutostartTarget& target) {
  const auto marks = read_marks();
  const auto mark_of = [&](const std::wstring& name) {
    return std::find_if(marks.begin(), marks.end(), [&](const auto& mark) { return mark.first == name; });
  };
  // The value written for this settings file before, under whichever name.
  const auto ours = std::find_if(marks.begin(), marks.end(),
                                 [&](const auto& mark) { return same_file(mark.second, target.settings_file); });
  const auto shown_name = [](const std::wstring& name) {
    return std::string(RUN_KEY_SHOWN) + "\\" + path_utf8(fs::path(name));
  };
  if (!wanted) {
    // Another settings file's value (a second copy of the program) is left alone.
    if (ours == marks.end()) return std::nullopt;
    const std::wstring name = ours->first;
    const bool present = read_value(RUN_KEY, name).exists;
    if (present) {
      if (const LSTATUS status = delete_run_value(name); status != ERROR_SUCCESS) {
        return failed_line("remove", shown_name(name), system_reason(status));
      }
    }
    delete_value(MARK_KEY, name);
    if (!present) return std::nullopt;
    return removed_line(shown_name(name));
  }
  std::wstring name = wide(run_value_name(target));
  if (ours != marks.end()) {
    name = ours->first;
  } else if (mark_of(name) != marks.end()) {
    // The plain name serves another settings file (a ZIP copy beside an installed one, each
    // with the file beside it or in its user folder): this file's value takes its own name.
    name = wide(run_value_name({target.executable, target.settings_file, true}));
    if (mark_of(name) != marks.end()) return not_ours_line(shown_name(name));
  }
  const std::string shown = shown_name(name);
  const RegistryValue current = read_value(RUN_KEY, name);
  if (current.exists && ours == marks.end()) return not_ours_line(shown);
  const std::wstring command = wide(run_value_command(target));
  if (current.text == command) return std::nullopt;
  if (const LSTATUS status = write_value(MARK_KEY, name, target.settings_file.wstring()); status != ERROR_SUCCESS) {
    return failed_line("write", shown, system_reason(status));
  }
  if (const LSTATUS status = write_value(RUN_KEY, name, command); status != ERROR_SUCCESS) {
    return failed_line("write", shown, system_reason(status));
  }
  return wrote_line(shown);
}
#endif

}  // namespace

std::string desktop_entry_name(const AutostartTarget& target) {
  if (!target.named_settings) return "larkspan.desktop";
  return "larkspan-" + safe_stem(target.settings_file) + "-" + path_hash(target.settings_file) + ".desktop";
}

// Three layers in the order a reader undoes them backwards: quotes, doubled "%", then string
// escapes. For a\b the quotes make it "a\\b" and the string escapes "a\\\\b", with four
// backslashes in the file.
std::string desktop_exec_argument(std::string_view argument) {
  // The characters that make the Exec key's rules require quotes around an argument.
  constexpr std::string_view RESERVED = " \t\n\"'\\><~|&;$*?#()`";
  std::string quoted;
  // An empty argument needs quotes too, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(RESERVED) == std::string_view::npos) {
    quoted = argument;
  } else {
    quoted = "\"";
    for (const char c : argument) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  }
  // "%" begins a field code: a literal one is doubled.
  std::string doubled;
  for (const char c : quoted) {
    doubled += c;
    if (c == '%') doubled += '%';
  }
  return desktop_string(doubled);
}

std::string desktop_entry_text(const AutostartTarget& target) {
  const std::string program = path_utf8(target.executable);
  std::string exec = desktop_exec_argument(program);
  // GLib-based desktops look for the program as the Exec line writes it, before "%%" becomes
  // "%" again: a program path with "%" would be missing for them, and the entry not loaded.
  // Such a path is handed to the shell as an argument, which every loader reads alike.
  if (program.find('%') != std::string::npos) {
    exec = "/bin/sh -c " + desktop_exec_argument(R"(exec "$0" "$@")") + " " + exec;
  }
  std::string name = "Larkspan";
  if (target.named_settings) {
    exec += " --settings " + desktop_exec_argument(path_utf8(target.settings_file));
    name += " (" + desktop_string(path_utf8(target.settings_file.filename())) + ")";
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         name +
         "\n"
         "Comment=Starts the PSX bridge for the WINCTRL CDU at login\n"
         // Without the program (the package removed), the desktop passes over the entry.
         "TryExec=" +
         desktop_string(program) +
         "\n"
         "Exec=" +
         exec +
         "\n"
         "Icon=larkspan\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n" +
         std::string(DESKTOP_MARK) + desktop_string(path_utf8(target.settings_file)) + "\n";
}

std::optional<std::string> apply_desktop_autostart(bool wanted, const AutostartTarget& target, const fs::path& folder) {
  if (folder.empty()) {
    if (!wanted) return std::nullopt;
    return "[CONFIG] Autostart at login failed: no home folder to hold the desktop's autostart entry";
  }
  const fs::path entry = folder / desktop_entry_name(target);
  const std::string shown = path_utf8(entry);
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link whose target is gone still counts as
  // present and is not overwritten.
  const bool present = fs::symlink_status(entry, ec).type() != fs::file_type::not_found && !ec;
  const std::optional<std::string> content = present ? read_file_bytes(entry) : std::nullopt;
  // An entry whose content could not be read is not ours, and so is neither removed nor replaced.
  const bool ours = content && has_desktop_mark(*content);
  if (!wanted) {
    if (!ours) return std::nullopt;
    fs::remove(entry, ec);
    if (ec) return failed_line("remove", shown, ec.message());
    return removed_line(shown);
  }
  if (present && !ours) return not_ours_line(shown);
  const std::string text = desktop_entry_text(target);
  // Without a file `content` is empty and never equals the text, so a missing entry is always
  // written.
  if (content == text) return std::nullopt;
  try {
    // The autostart folder may not exist yet; an exception from here or from the writing becomes
    // the failure line.
    fs::create_directories(folder);
    replace_file_content(entry, text);
  } catch (const std::exception& error) {
    return failed_line("write", shown, describe_error(error));
  }
  return wrote_line(shown);
}

std::string run_value_name(const AutostartTarget& target) {
  if (!target.named_settings) return "Larkspan";
  return "Larkspan " + safe_stem(target.settings_file) + " " + path_hash(target.settings_file);
}

// Quotes an argument so that the usual Windows splitting of a command line gives it back
// unchanged. Without blanks or quotes it passes as it is, backslashes included.
std::string windows_command_argument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  // Backslashes count only before a quote: there they are doubled, and the quote escaped.
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      // Backslashes are held back until the next character shows whether they must be doubled.
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // One backslash before a quote gives 1 * 2 + 1 = 3: two stand for the backslash, the third
      // escapes the quote.
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    quoted += c;
    backslashes = 0;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

std::string run_value_command(const AutostartTarget& target) {
  // The program's own name is read up to the closing quote, without escapes; a Windows path
  // holds no quote.
  std::string command = "\"" + path_utf8(target.executable) + "\"";
  if (target.named_settings) command += " --settings " + windows_command_argument(path_utf8(target.settings_file));
  return command;
}

std::optional<std::string> apply_autostart(bool wanted, const AutostartTarget& target) {
#if defined(_WIN32)
  return apply_run_value(wanted, target);
#elif defined(__APPLE__)
  (void)target;
  if (!wanted) return std::nullopt;
  return "[CONFIG] Autostart at login is not supported on macOS yet";
#else
  const fs::path base = xdg_config_home();
  // An empty base is passed on as it is: joined with "autostart" it would be a relative path, and
  // the entry would land in the working directory instead of the missing home folder being
  // reported.
  return apply_desktop_autostart(wanted, target, base.empty() ? base : base / "autostart");
#endif
}

}  // namespace larkspan
