#include "os/file_locations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/settings.h"
#include "os/ini_file.h"
#include "os/settings_file.h"
#include "support/settings_text.h"
#include "support/temp_dir.h"

#if !defined(_WIN32)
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
    fs::path user_dir;
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {"portable folder, no file yet", false, true, user, app / "larkspan.ini"},
      {"read-only folder holding the file", true, false, user, app / "larkspan.ini"},
      {"read-only folder, no file", false, false, user, user / "larkspan.ini"},
      {"read-only folder, no file, no home folder", false, false, fs::path(), app / "larkspan.ini"},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove(app / "larkspan.ini", ec);
    if (c.file_beside) write_file(app / "larkspan.ini", "[FMC]\n");
    const auto probe = [&](const fs::path& folder) { return folder == app ? c.app_writable : true; };
    EXPECT_EQ(choose_settings_file(app, c.user_dir, probe), c.expected) << c.name;
  }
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

TEST(FileLocationsTest, StartUpLineNamesTheSettingsFile) {
  const fs::path file = fs::path("/home") / "pilot" / ".config" / "larkspan" / "larkspan.ini";
  EXPECT_EQ(settings_file_line(file), "[CONFIG] Settings file: " + path_utf8(file));
  EXPECT_EQ(path_utf8(fs::path(u8"/tmp/Jos\u00e9/larkspan.ini")), "/tmp/Jos\xC3\xA9/larkspan.ini");
}

}  // namespace
}  // namespace larkspan::testing
