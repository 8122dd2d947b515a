// The settings dialog's keys read from the settings file and written back into it.
#include "os/settings_edit.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include "core/error.h"
#include "support/temp_dir.h"

namespace larkspan::testing {
namespace {

namespace fs = std::filesystem;

// A file as a user keeps it: comments, a blank line, keys the dialog does not edit, a key in
// lower case, a section of another program.
const std::string USER_FILE =
    "; my simulator\n"
    "[PSX]\n"
    "host = 192.168.1.20\n"
    "port = 10747\n"
    "\n"
    "[FMC]\n"
    "# the first officer's unit\n"
    "pid = BB3F\n"
    "DID = 33BB\n"
    "ACTIVE_CDU = R\n"
    "FUTURE_KEY = kept\n"
    "\n"
    "[OTHER]\n"
    "x = 1\n";

TEST(SettingsEditTest, ReadsTheFileWithDefaultsForWhatItLacksOrCannotBeRead) {
  TempDir dir;
  const fs::path ini = dir / "larkspan.ini";
  EXPECT_EQ(read_editable_settings(ini), EditableSettings{});  // no file yet

  write_file(ini, USER_FILE + "[WINDOW]\nSTART_MINIMISED = YES\nclose_to_tray = maybe\n");
  EditableSettings expected;
  expected.host = "192.168.1.20";
  expected.product_id = 0xBB3F;
  expected.start_minimised = true;  // any case
  expected.unreadable = {"CLOSE_TO_TRAY"};
  EXPECT_EQ(read_editable_settings(ini), expected);

  write_file(ini, "[PSX]\nport = lots\n[FMC]\nPID = nope\nRECONNECT = yes\nLINK_STATE = no\nSERIAL = S 1 \n");
  expected = EditableSettings{};
  expected.reconnect = true;
  expected.link_state = false;
  expected.serial = "S 1";
  expected.unreadable = {"port", "PID"};
  EXPECT_EQ(read_editable_settings(ini), expected);

  // Present but empty is unreadable too; absent is only the default.
  write_file(ini, "[PSX]\nhost =\nport =\n[FMC]\nRECONNECT =\n");
  expected = EditableSettings{};
  expected.unreadable = {"host", "port", "RECONNECT"};
  EXPECT_EQ(read_editable_settings(ini), expected);

  write_file(ini, "[FMC]\nPID = 1\n[FMC]\n");
  EXPECT_THROW(read_editable_settings(ini), Error);
}

TEST(SettingsEditTest, WritesOnlyTheChangedKeysAndKeepsEveryOtherLine) {
  TempDir dir;
  const fs::path ini = dir / "larkspan.ini";
  write_file(ini, USER_FILE);
  const EditableSettings before = read_editable_settings(ini);
  EditableSettings after = before;
  after.port = 10748;
  after.product_id = 0xBB37;
  after.close_to_tray = true;
  write_setting_changes(ini, changed_settings(before, after));

  EXPECT_EQ(read_file(ini), native_line_ends("; my simulator\n"
                                             "[PSX]\n"
                                             "host = 192.168.1.20\n"
                                             "port = 10748\n"
                                             "\n"
                                             "[FMC]\n"
                                             "# the first officer's unit\n"
                                             "PID = BB37\n"
                                             "DID = 33BB\n"
                                             "ACTIVE_CDU = R\n"
                                             "FUTURE_KEY = kept\n"
                                             "\n"
                                             "[OTHER]\n"
                                             "x = 1\n"
                                             "\n"
                                             "[WINDOW]\n"
                                             "CLOSE_TO_TRAY = yes\n"));
  EXPECT_EQ(read_editable_settings(ini), after);

  // Nothing changed: nothing written, not even the file's time.
  const auto written_at = fs::last_write_time(ini);
  write_setting_changes(ini, changed_settings(after, after));
  EXPECT_EQ(fs::last_write_time(ini), written_at);
}

#if !defined(_WIN32)
// Changes in two sections are one write: when it fails (here the file would grow past the size
// the process may write) nothing is saved, so "could not be saved" is exactly so. Run in a
// child process, which the size limit would hamper. 0 when that holds.
int save_that_fails_half_way() {
  TempDir dir;
  const fs::path ini = dir / "larkspan.ini";
  const std::string before = "[PSX]\nport = 10747\n";
  write_file(ini, before);
  // Room for the file with the new port, not for it with the new section as well.
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{before.size() + 8, before.size() + 8};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
  try {
    write_setting_changes(ini, {{"PSX", "port", "10748"}, {"FMC", "RECONNECT", "yes"}});
    return 2;
  } catch (const Error&) {
  }
  if (read_file(ini) != before) return 3;
  return 0;
}

TEST(SettingsEditDeathTest, ChangesInTwoSectionsAreSavedWholeOrNotAtAll) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(save_that_fails_half_way()), ::testing::ExitedWithCode(0), "");
}
#endif

TEST(SettingsEditTest, AFileThatCannotBeWrittenIsAnError) {
  TempDir dir;
  const fs::path folder_as_file = dir / "larkspan.ini";
  // A directory at the file's path cannot be opened for writing, whatever rights the test runs
  // with.
  fs::create_directory(folder_as_file);
  // The change list must not be empty, since an empty one writes nothing. Each entry is section,
  // key and value as text.
  EXPECT_THROW(write_setting_changes(folder_as_file, {{"PSX", "port", "1"}}), Error);
}

}  // namespace
}  // namespace larkspan::testing
