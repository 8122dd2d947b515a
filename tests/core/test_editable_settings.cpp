// The settings dialog's input checked, and the keys a change writes.
#include "core/editable_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace larkspan::testing {
namespace {

// Sets three fields only; the serial number and the switches keep the defaults of SettingsInput,
// so a test that needs other values assigns them afterwards.
SettingsInput input(std::string host, std::string port, std::string pid) {
  SettingsInput in;
  in.host = std::move(host);
  in.port = std::move(port);
  in.product_id = std::move(pid);
  return in;
}

// A case fails on a wrong verdict as well as on a wrong message. The reason is searched for as a
// part of the message, so the wording around it may change without breaking the test.
TEST(SettingsInputTest, RefusesWhatTheFileCouldNotUseWithAReason) {
  struct Case {
    SettingsInput in;
    const char* reason;  // a part of the message; nullptr: accepted
  };
  // The limits are tried from both sides: ports 1 and 65535 pass while 0 and 65536 fail, and
  // product id FFFF passes while 10000, which is 65536 in hexadecimal, fails. A 0x prefix is
  // accepted, but not without digits after it. Blanks around a host are accepted, blanks inside it
  // are not.
  const std::vector<Case> cases = {
      {input("192.168.1.20", "10747", "BB3F"), nullptr},
      {input("  psx-host  ", " 1 ", "0xbb37"), nullptr},
      {input("h", "65535", "FFFF"), nullptr},
      {input("", "10747", "BB37"), "address or host name"},
      {input("two words", "10747", "BB37"), "cannot hold blanks"},
      {input("h", "0", "BB37"), "from 1 to 65535, not '0'"},
      {input("h", "65536", "BB37"), "from 1 to 65535, not '65536'"},
      {input("h", "-5", "BB37"), "from 1 to 65535"},
      {input("h", "10747x", "BB37"), "from 1 to 65535"},
      {input("h", "", "BB37"), "from 1 to 65535"},
      {input("h", "10747", "BB3G"), "hexadecimal from 1 to FFFF, such as BB37, not 'BB3G'"},
      {input("h", "10747", "10000"), "hexadecimal from 1 to FFFF"},
      {input("h", "10747", "0x"), "hexadecimal"},
      {input("h", "10747", "0"), "hexadecimal from 1 to FFFF"},
      {input("h", "10747", "-BB37"), "hexadecimal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.host + "|" + c.in.port + "|" + c.in.product_id);
    const SettingsCheck check = check_settings_input(c.in);
    if (c.reason == nullptr) {
      EXPECT_TRUE(check.settings.has_value()) << check.error;
    } else {
      EXPECT_FALSE(check.settings.has_value());
      EXPECT_NE(check.error.find(c.reason), std::string::npos) << check.error;
    }
  }
}

TEST(SettingsInputTest, AcceptedValuesAreTrimmedAndConverted) {
  SettingsInput in = input(" 10.0.0.2 ", " 10748 ", "0xbb3f");
  in.serial = " 0123 ";
  in.reconnect = true;
  in.link_state = false;
  in.start_minimised = true;
  in.close_to_tray = true;
  const SettingsCheck check = check_settings_input(in);
  ASSERT_TRUE(check.settings.has_value()) << check.error;
  // The braces fill the fields by position, so a field added or moved in EditableSettings has to
  // be followed here. The four switches stand in the order reconnect, link_state, start_minimised,
  // close_to_tray.
  EXPECT_EQ(*check.settings, (EditableSettings{"10.0.0.2", 10748, 0xBB3F, "0123", true, false, true, true, {}}));
  // Shown back as the dialog's fields show it: the product id as four upper-case digits.
  const SettingsInput shown = settings_input_of(*check.settings);
  EXPECT_EQ(shown.port, "10748");
  EXPECT_EQ(shown.product_id, "BB3F");
  EXPECT_EQ(shown.serial, "0123");
}

TEST(SettingChangesTest, OnlyTheKeysThatDifferInTheirSections) {
  const EditableSettings before;
  EXPECT_TRUE(changed_settings(before, before).empty());
  EXPECT_FALSE(bridge_settings_differ(before, before));

  EditableSettings after = before;
  after.port = 10748;
  after.product_id = 0xBB40;
  after.close_to_tray = true;
  // The order of the changes is compared too. Values are in the form written to the file: the port
  // in decimal, the product id as hexadecimal digits without 0x, a switch as yes or no.
  EXPECT_EQ(changed_settings(before, after),
            (std::vector<SettingChange>{
                {"PSX", "port", "10748"}, {"FMC", "PID", "BB40"}, {"WINDOW", "CLOSE_TO_TRAY", "yes"}}));
  EXPECT_TRUE(bridge_settings_differ(before, after));

  EditableSettings window_only = before;
  window_only.start_minimised = true;
  window_only.close_to_tray = true;
  // Differences in these two window switches alone do not count as a difference for the bridge,
  // although changed_settings would still have keys to write for them.
  EXPECT_FALSE(bridge_settings_differ(before, window_only));

  EditableSettings every = before;
  every.host = "psx";
  every.serial = "S1";
  every.reconnect = true;
  every.link_state = false;
  EXPECT_EQ(
      changed_settings(before, every),
      (std::vector<SettingChange>{
          {"PSX", "host", "psx"}, {"FMC", "SERIAL", "S1"}, {"FMC", "RECONNECT", "yes"}, {"FMC", "LINK_STATE", "no"}}));
  // Back to the defaults: the values are written, not dropped.
  EXPECT_EQ(changed_settings(every, before).back(), (SettingChange{"FMC", "LINK_STATE", "yes"}));

  // A default shown in place of a value the file could not read is written though left as it
  // is, so that the file can be read again.
  EditableSettings unreadable_file = before;
  unreadable_file.unreadable = {"port", "RECONNECT"};
  // Both sides hold equal values, so comparing them alone would give an empty list. The names in
  // unreadable bring their keys in, with the defaults 10747 and no.
  EXPECT_EQ(changed_settings(unreadable_file, before),
            (std::vector<SettingChange>{{"PSX", "port", "10747"}, {"FMC", "RECONNECT", "no"}}));
  EXPECT_TRUE(bridge_settings_differ(unreadable_file, before));
}

// A known product id is shown with its unit name, while an unknown one such as 1234 repeats the id
// in the brackets. An empty serial number drops the whole SERIAL part.
TEST(UnitPresentTest, ListedAsTheNotFoundLinesListThem) {
  EXPECT_EQ(unit_present_text({0xBB3F, "0123456789AB"}), "PID=BB3F (PFP7 FO) SERIAL=0123456789AB");
  EXPECT_EQ(unit_present_text({0xBB35, ""}), "PID=BB35 (PFP3N CPT)");
  EXPECT_EQ(unit_present_text({0x1234, ""}), "PID=1234 (PID 1234)");
}

}  // namespace
}  // namespace larkspan::testing
