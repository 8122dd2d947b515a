#include "os/file_locations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/settings.h"
#include "os/ini_file.h"
#include "os/settings_file.h"
#include "support/other_user.h"
#include "support/scoped_environment.h"
#include "support/settings_text.h"
#include "support/temp_dir.h"

#if !defined(_WIN32)
#include <pwd.h>
#include <unistd.h>
#endif

namespace larkspan::testing {
namespace {

namespace fs = std::filesystem;

// Restores a folder's permissions so that TempDir can remove it.
class ScopedReadOnly {
 public:
  explicit ScopedReadOnly(fs::path folder) : folder_(std::move(folder)) {
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  }
  ~ScopedReadOnly() {
    std::error_code ec;
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ec);
  }
  ScopedReadOnly(const ScopedReadOnly&) = delete;
  ScopedReadOnly& operator=(const ScopedReadOnly&) = delete;

 private:
  fs::path folder_;
};

// Whether a folder without write permission refuses new files: POSIX mode bits, which root
// passes. Windows keeps a read-only attribute on folders that does not stop new files.
bool mode_bits_refuse_writes() {
#if defined(_WIN32)
  return false;
#else
  return geteuid() != 0;
#endif
}

TEST(FileLocationsTest, SettingsStayBesideTheExecutableWhenTheFileIsThereOrTheFolderIsWritable) {
  TempDir tmp;
  const fs::path app = tmp / "app";
  const fs::path user = tmp / "user" / "larkspan";
  fs::create_directories(app);
  struct Case {
    const char* name;
    bool file_beside;
    bool app_writable;
    bool app_own;  // the folder belongs to the user running
    fs::path user_dir;
    fs::path expected;
  };
  std::vector<Case> cases = {
      {"portable folder, no file yet", false, true, true, user, app / "larkspan.ini"},
      {"read-only folder holding the file", true, false, true, user, app / "larkspan.ini"},
      {"read-only folder, no file", false, false, true, user, user / "larkspan.ini"},
      {"read-only folder, no file, no home folder", false, false, true, fs::path(), app / "larkspan.ini"},
  };
#if !defined(_WIN32)
  // Root (who may write anywhere) or another user running a user's own copy: never beside it,
  // not even a file that is there, which is the owner's. (Windows tells its installed copy by
  // its uninstaller, not by owners.)
  cases.push_back({"another user's writable folder", false, true, false, user, user / "larkspan.ini"});
  cases.push_back({"another user's folder holding the file", true, true, false, user, user / "larkspan.ini"});
#endif
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove(app / "larkspan.ini", ec);
    if (c.file_beside) write_file(app / "larkspan.ini", "[FMC]\n");
    const auto probe = [&](const fs::path& folder) { return folder == app ? c.app_writable : true; };
    const auto own = [&](const fs::path& folder) { return folder == app ? c.app_own : true; };
    EXPECT_EQ(choose_settings_file(app, c.user_dir, probe, own), c.expected) << c.name;
  }
  std::error_code ec;
  fs::remove(app / "larkspan.ini", ec);
  // A macOS bundle is never written into, unless the user put the file there.
  const fs::path bundle = tmp / "Larkspan.app" / "Contents" / "MacOS";
  fs::create_directories(bundle);
  EXPECT_EQ(choose_settings_file(bundle, user, folder_is_writable), user / "larkspan.ini");
  write_file(bundle / "larkspan.ini", "[FMC]\n");
  EXPECT_EQ(choose_settings_file(bundle, user, folder_is_writable), bundle / "larkspan.ini");
  // Nor is the Windows installer's folder, which its user may write: the uninstaller beside bin/
  // marks it. The same tree without the uninstaller is a portable copy.
  const fs::path installed = tmp / "Programs" / "Larkspan" / "bin";
  fs::create_directories(installed);
  EXPECT_EQ(choose_settings_file(installed, user, folder_is_writable), installed / "larkspan.ini");
  write_file(installed.parent_path() / "Uninstall.exe", "MZ");
  EXPECT_EQ(choose_settings_file(installed, user, folder_is_writable), user / "larkspan.ini");
  // Choosing creates nothing.
  EXPECT_FALSE(fs::exists(tmp / "user"));
}

// Which folders hold an installed program: a system prefix, whole path elements only, or a
// folder another user owns; and the Windows installer's copy. The package's /usr/bin is one
// also for root, who owns and may write it.
TEST(FileLocationsTest, AnInstalledProgramIsUnderASystemPrefixOrInAnotherUsersFolder) {
  const auto owned = [](bool own) { return [own](const fs::path&) { return own; }; };
#if !defined(_WIN32)
  struct Case {
    const char* folder;
    bool own;
    bool installed;
  };
  const std::vector<Case> cases = {
      {"/usr/bin", true, true},
      {"/usr/bin/", true, true},
      {"/usr/local/bin", true, true},
      {"/opt/larkspan/bin", true, true},
      {"/bin", true, true},
      {"/snap/larkspan/12/usr/bin", true, true},
      {"/app/bin", true, true},
      {"/nix/store/abc-larkspan-1.54/bin", true, true},
      {"/usr/bin", false, true},
      {"/home/pilot/larkspan/build", true, false},
      {"/home/pilot/usr/bin", true, false},
      {"/usr2/bin", true, false},
      {"/optical/build", true, false},
      {"/nix/var/build", true, false},
      {"/usr/../home/pilot/build", true, false},
      {"/home/pilot/larkspan/build", false, true},
      {"/root/larkspan/build", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(installed_program_folder(c.folder, owned(c.own)), c.installed) << c.folder << (c.own ? "" : ", not own");
  }
  // Root, who may write /usr/bin: the settings never go there, nor does the log.
  const auto writable = [](const fs::path&) { return true; };
  const fs::path user = fs::path("/root") / ".config" / "larkspan";
  EXPECT_EQ(choose_settings_file("/usr/bin", user, writable, owned(true)), user / "larkspan.ini");
  const fs::path state = fs::path("/root") / ".local" / "state" / "larkspan";
  EXPECT_EQ(choose_log_folder("/usr/bin/larkspan.ini", state, writable, owned(true)), state);
#endif
  // The Windows installer's copy, on every system: bin/ beside Uninstall.exe.
  TempDir tmp;
  const fs::path bin = tmp / "Programs" / "Larkspan" / "bin";
  fs::create_directories(bin);
  EXPECT_FALSE(installed_program_folder(bin, owned(true)));
  write_file(bin.parent_path() / "Uninstall.exe", "MZ");
  EXPECT_TRUE(installed_program_folder(bin, owned(true)));
}

// The real ownership probe: a folder of this user's, a missing one, and (as root) one given to
// another user.
TEST(FileLocationsTest, OwnFoldersAreTheOnesThisUserOwns) {
  TempDir tmp;
  EXPECT_TRUE(folder_is_own(tmp.path()));
  EXPECT_FALSE(folder_is_own(tmp / "missing"));
  if (!running_as_root()) GTEST_SKIP() << "needs root to give a folder away";
  const fs::path theirs = tmp / "theirs";
  fs::create_directories(theirs);
  ASSERT_TRUE(give_to_user(theirs, SECOND_USER_ID, SECOND_USER_ID));
  EXPECT_FALSE(folder_is_own(theirs));
  EXPECT_TRUE(installed_program_folder(theirs));
}

// An installed program: the executable's folder belongs to the system and holds no settings
// file. The settings go to the per-user folder, which the first save creates.
TEST(FileLocationsTest, InstalledLayoutUsesThePerUserFolderAndTheFirstSaveCreatesIt) {
  TempDir tmp;
  const fs::path bin = tmp / "usr" / "bin";
  const fs::path user = tmp / "home" / ".config" / "larkspan";
  fs::create_directories(bin);
  ScopedReadOnly read_only(bin);
  // The mode bits make bin read-only for a user; root and Windows pass them, so the probe says
  // so too.
  const auto probe = [&](const fs::path& folder) { return folder != bin && folder_is_writable(folder); };
  if (mode_bits_refuse_writes()) {
    EXPECT_FALSE(folder_is_writable(bin));
  }

  const fs::path chosen = choose_settings_file(bin, user, probe);
  EXPECT_EQ(chosen, user / "larkspan.ini");
  EXPECT_FALSE(fs::exists(user));

  save_ini_value(chosen, "FMC", "ACTIVE_CDU", "R");
  save_ini_value(chosen, "FMC", "BRIGHTNESS", "12");
  EXPECT_EQ(read_file(chosen), native_line_ends(template_with({{"ACTIVE_CDU", "R"}, {"BRIGHTNESS", "12"}})));
  EXPECT_TRUE(fs::is_empty(bin));
  // The next start finds the saved file in the same place.
  EXPECT_EQ(choose_settings_file(bin, user, probe), chosen);
}

TEST(FileLocationsTest, WritableProbeCreatesNothingAndRefusesWhatCannotTakeAFile) {
  TempDir tmp;
  EXPECT_TRUE(folder_is_writable(tmp.path()));
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  EXPECT_FALSE(folder_is_writable(tmp / "missing"));
  write_file(tmp / "plain", "x");
  EXPECT_FALSE(folder_is_writable(tmp / "plain"));
  if (mode_bits_refuse_writes()) {
    const fs::path locked = tmp / "locked";
    fs::create_directories(locked);
    ScopedReadOnly read_only(locked);
    EXPECT_FALSE(folder_is_writable(locked));
  }
#if defined(__linux__)
  // Refused even to root.
  EXPECT_FALSE(folder_is_writable("/proc"));
#endif
}

TEST(FileLocationsTest, LogGoesBesideTheSettingsOrToTheStateFolder) {
  TempDir tmp;
  const fs::path settings = tmp / "config" / "larkspan" / "larkspan.ini";
  const fs::path state = tmp / "state" / "larkspan";

  // A per-user settings folder that does not exist yet is created for the log.
  EXPECT_EQ(choose_log_folder(settings, state), settings.parent_path());
  EXPECT_TRUE(fs::is_directory(settings.parent_path()));
  EXPECT_FALSE(fs::exists(state));

  const auto settings_folder_read_only = [&](const fs::path& folder) {
    return folder != settings.parent_path() && folder_is_writable(folder);
  };
  EXPECT_EQ(choose_log_folder(settings, state, settings_folder_read_only), state);
  EXPECT_TRUE(fs::is_directory(state));
#if !defined(_WIN32)
  // A settings file in a folder of another user's (root given --settings in it): the log goes
  // to this user's state folder.
  const auto writable = [](const fs::path&) { return true; };
  const auto others = [&](const fs::path& folder) { return folder != settings.parent_path(); };
  EXPECT_EQ(choose_log_folder(settings, state, writable, others), state);
#endif
}

TEST(FileLocationsTest, XdgFolderTakesOnlyAnAbsoluteValue) {
  const fs::path home = fs::path("/home") / "pilot";
  const fs::path fallback = ".config";
  const fs::path absolute = fs::current_path() / "xdg";
  struct Case {
    std::optional<std::string_view> value;
    fs::path home;
    fs::path expected;
  };
  const std::string absolute_text = absolute.string();
  const std::vector<Case> cases = {
      {absolute_text, home, absolute},        {std::nullopt, home, home / ".config"},
      {"", home, home / ".config"},           {"relative/dir", home, home / ".config"},
      {std::nullopt, fs::path(), fs::path()}, {absolute_text, fs::path(), absolute},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(xdg_base_folder(c.value, c.home, fallback), c.expected) << c.value.value_or("(unset)");
  }
}

// Root with the environment of another user (sudo -E keeps HOME and the XDG folders): its files
// go to root's own home, never into the user's, where they would be root's. Its own folders
// from the environment are taken as they are, and so are the user's for the user.
TEST(FileLocationsTest, ARunAsRootTakesNoFolderOfAnotherUserFromTheEnvironment) {
#if defined(_WIN32)
  GTEST_SKIP() << "no root here";
#else
  if (!running_as_root()) GTEST_SKIP() << "needs root to act as a second user";
  TempDir tmp;
  fs::permissions(tmp.path(), fs::perms::all);
  const fs::path pilot = tmp / "pilot";
  fs::create_directories(pilot);
  ASSERT_TRUE(give_to_user(pilot, SECOND_USER_ID, SECOND_USER_ID));
  const ScopedEnvironment home("HOME", pilot.string());
  const ScopedEnvironment config("XDG_CONFIG_HOME", (pilot / ".config").string());  // not there yet
  const ScopedEnvironment state("XDG_STATE_HOME", (pilot / ".local" / "state").string());
  const passwd* root = ::getpwuid(0);
  ASSERT_NE(root, nullptr);
  const fs::path root_home = root->pw_dir;
  EXPECT_EQ(user_config_dir(), root_home / ".config" / "larkspan");
  EXPECT_EQ(xdg_config_home(), root_home / ".config");
  EXPECT_EQ(user_state_dir(), root_home / ".local" / "state" / "larkspan");
  EXPECT_EQ(user_runtime_dir(), root_home / ".local" / "state" / "larkspan" / "run");

  const auto as_pilot = run_as_user(SECOND_USER_ID, SECOND_USER_ID, [&] {
    return user_config_dir() == pilot / ".config" / "larkspan" &&
                   user_runtime_dir().string().starts_with(pilot.string())
               ? 0
               : 1;
  });
  ASSERT_TRUE(as_pilot.has_value());
  EXPECT_EQ(*as_pilot, 0);

  const fs::path own = tmp / "root-home";
  fs::create_directories(own);
  const ScopedEnvironment own_home("HOME", own.string());
  const ScopedEnvironment own_config("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(user_config_dir(), own / ".config" / "larkspan");
#endif
}

TEST(FileLocationsTest, StartUpLineNamesTheSettingsFile) {
  const fs::path file = fs::path("/home") / "pilot" / ".config" / "larkspan" / "larkspan.ini";
  EXPECT_EQ(settings_file_line(file), "[CONFIG] Settings file: " + path_utf8(file));
  EXPECT_EQ(path_utf8(fs::path(u8"/tmp/Jos\u00e9/larkspan.ini")), "/tmp/Jos\xC3\xA9/larkspan.ini");
}

}  // namespace
}  // namespace larkspan::testing
