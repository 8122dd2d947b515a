#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace larkspan {

// Starting at login (AUTOSTART): one entry per settings file, so that several bridges, each
// with its own file, each start. The entry runs this executable, with --settings FILE when the
// run was given its settings file on the command line. An entry carries a mark of its own, and
// only a marked entry is ever changed or removed.

struct AutostartTarget {
  std::filesystem::path executable;
  std::filesystem::path settings_file;
  // The settings file came from --settings (otherwise the entry starts the program without it).
  bool named_settings = false;
};

// Brings this system's login start in line with AUTOSTART for the target's settings file: yes
// writes the entry, or rewrites ours where it differs; no removes ours. Returns the line to log:
// none when nothing changed.
std::optional<std::string> apply_autostart(bool wanted, const AutostartTarget& target);

// ---- The desktop's autostart entry (freedesktop.org): Linux and other XDG desktops

// The entry's file name: "larkspan.desktop", or "larkspan-{name}-{hash}.desktop" for a
// settings file from --settings ({name}: the file's stem in safe characters; {hash}: of its
// whole path).
std::string desktop_entry_name(const AutostartTarget& target);
// One argument as the Exec key takes it: quoted where it holds a reserved character, "%"
// doubled, then escaped as the value of a string key.
std::string desktop_exec_argument(std::string_view argument);
// The entry's text, marked with X-Larkspan-Settings={settings file}. TryExec names the program,
// so that once it is gone the entry is passed over; a program path with "%" is started through
// /bin/sh, since GLib looks for the program before it turns "%%" back into "%".
std::string desktop_entry_text(const AutostartTarget& target);
// apply_autostart with the entries in `folder` (normally $XDG_CONFIG_HOME/autostart).
std::optional<std::string> apply_desktop_autostart(bool wanted, const AutostartTarget& target,
                                                   const std::filesystem::path& folder);

// ---- Windows: a value of HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run

// The value's name: "Larkspan", or "Larkspan {file name} {hash}" for a settings file from
// --settings. (A settings file not from --settings takes the second form too when "Larkspan"
// already starts another copy with its own file.)
std::string run_value_name(const AutostartTarget& target);
// One argument as the C runtime and CommandLineToArgvW read it back.
std::string windows_command_argument(std::string_view argument);
// The value: the quoted executable, then --settings and the file where named.
std::string run_value_command(const AutostartTarget& target);

}  // namespace larkspan
