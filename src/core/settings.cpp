/*
 * Defines the keys of the settings file with their defaults and renders them as the text of a new
 * file. settings_template walks the list from settings_keys in order, so a key added there shows
 * up in new files without further work. Two small converters translate the ATC key's setting
 * between its text and its number.
 */
#include "core/settings.h"

#include "core/runtime_config.h"
#include "core/text.h"

namespace larkspan {

// Surrounding blanks and case don't matter, so " altn " gives 1; a misspelt value gives 0, the
// same as "ATC".
int atc_key_value_to_altn(std::optional<std::string_view> value) {
  if (!value) return 0;
  return to_upper(trim(*value)) == "ALTN" ? 1 : 0;
}

// Agrees with atc_key_value_to_altn for 0 and 1; another number, such as 2, is written as "ATC"
// and reads back as 0.
std::string atc_altn_to_ini_value(long long flag) { return flag == 1 ? "ALTN" : "ATC"; }

// Keys of one section must stay next to each other, because settings_template writes a header
// whenever the section changes; an [FMC] key placed after the [WINDOW] ones would open a second
// [FMC] section. Section, key and help are views that don't own their text, so they need literals
// or constants; text built at run time belongs in default_value, which is a string.
std::vector<SettingsKey> settings_keys() {
  // Two hexadecimal digits for each of the two bytes, first byte first: 0x1A and 0x2B would give
  // "1A2B".
  const std::string did = hex_upper(PFP_DEST_DEFAULT[0], 2) + hex_upper(PFP_DEST_DEFAULT[1], 2);
  std::vector<SettingsKey> keys = {
      {"PSX", "HOST", PSX_DEFAULT_HOST, "The address or host name of the computer that runs PSX."},
      {"PSX", "PORT", std::to_string(PSX_DEFAULT_PORT), "The port of PSX's main network server."},
      {"FMC", "PID", "0x" + hex_upper(PFP_PRODUCT_ID_DEFAULT, 4),
       "The unit's USB product id, hexadecimal (BB37: PFP7 captain); the log lists the units present."},
      {"FMC", "SERIAL", "", "The unit's USB serial number, only to tell identical units apart; empty: any."},
      {"FMC", "DID", did, "The unit's destination id, four hexadecimal digits."},
      {"FMC", "ATC_KEY", atc_altn_to_ini_value(DEFAULT_CDU_ATC_ALTN),
       "ALTN: the ATC key opens the ALTN page; ATC: it sends ATC. Saved by CDU-ATC and CDU-ALTN."},
      {"FMC", "ACTIVE_CDU", std::string(DEFAULT_CDU), "The mirrored CDU, L, C or R; saved at every exit."},
      {"FMC", "BRIGHTNESS", std::to_string(BRIGHTNESS_STEP_DEFAULT),
       "The backlight step, 0 to 23; saved at every exit."},
      {"FMC", "RECONNECT", yes_no(false),
       "yes: wait for a missing unit and take an unplugged one back; no: either ends the bridge."},
      {"FMC", "NO_UNIT", yes_no(false),
       "yes: with no unit to open, run the PSX link anyway for the window's CDU screen (with RECONNECT, until "
       "the unit comes); no: as RECONNECT says."},
      {"FMC", "LINK_STATE", yes_no(LINK_STATE_DEFAULT),
       "yes: the unit's bottom row says WAITING FOR PSX or PSX LINK LOST while PSX is away."},
      {"FMC", "FRAME_DELAY", std::to_string(FRAME_DELAY_DEFAULT_MS),
       "Milliseconds of quiet after PSX's last screen line before the screen is drawn, 10 to 50."},
  };

  // The window's memory, saved when it closes or changes mode.
  const WindowPlacement window;
  // Mode and size come from a default WindowPlacement, which gives "full", 460 and 365, so the
  // file can't drift from the struct. The positions are empty because that struct has none.
  keys.insert(keys.end(),
              {
                  {WINDOW_SECTION, "MODE", window.mini ? "mini" : "full",
                   "full or mini: how the window was left; it opens so again. Saved by the window."},
                  {WINDOW_SECTION, "X", "",
                   "The full window's left edge on the desktop, in pixels; empty: the "
                   "desktop places it."},
                  {WINDOW_SECTION, "Y", "", "The full window's top edge; empty: the desktop places it."},
                  {WINDOW_SECTION, "WIDTH", std::to_string(window.width), "The full window's width, in pixels."},
                  {WINDOW_SECTION, "HEIGHT", std::to_string(window.height), "The full window's height, in pixels."},
                  {WINDOW_SECTION, "MINI_X", "",
                   "Where the mini window was left (left edge); empty: where the full window is."},
                  {WINDOW_SECTION, "MINI_Y", "", "Where the mini window was left (top edge)."},
                  {WINDOW_SECTION, "START_MINIMISED", yes_no(false),
                   "yes: start in the tray where the desktop has one, else minimised to the task bar."},
                  {WINDOW_SECTION, "CLOSE_TO_TRAY", yes_no(false),
                   "yes: the close box hides the window in the tray (where there is one) instead of quitting."},
              });

  // How the program fits into the desktop.
  keys.push_back({"DESKTOP", "AUTOSTART", yes_no(AUTOSTART_DEFAULT),
                  "yes: start Larkspan with this settings file at login; no: remove that start again."});
  return keys;
}

std::string settings_template() {
  std::string text =
      "; Larkspan settings. Lines that begin with \";\" or \"#\" are comments; a comment cannot\n"
      "; follow a value on its line. Section names are written as below, in capitals; key names\n"
      "; in any case. Larkspan reads this file at start and saves ACTIVE_CDU, BRIGHTNESS, ATC_KEY\n"
      "; and the [WINDOW] lines into it, and Settings... in its window writes the keys it changes,\n"
      "; leaving every other line as it is: edit it by hand while Larkspan is not running.\n";
  // Starts empty, so the first key already differs from it and gets its [PSX] header.
  std::string_view section;
  for (const SettingsKey& key : settings_keys()) {
    if (key.section != section) {
      section = key.section;
      text += "\n[" + std::string(section) + "]\n";
    }
    // The help goes above its key since a comment can't share a line with a value. It must hold no
    // line break, or the rest would land in the file without its ";".
    text += "; " + std::string(key.help) + "\n";
    // An empty default leaves no blank after the sign: "SERIAL =" against "PORT = 10747".
    text += std::string(key.key) + (key.default_value.empty() ? " =" : " = " + key.default_value) + "\n";
  }
  return text;
}

}  // namespace larkspan
