// The settings file where it is not an ordinary small file: a path naming a folder, a device or
// a FIFO, a full disk under an in-place rewrite, a file far too large.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/settings.h"
#include "os/file_locations.h"
#include "os/ini_file.h"
#include "os/settings_edit.h"
#include "os/settings_file.h"
#include "support/log_recorder.h"
#include "support/small_filesystem.h"
#include "support/temp_dir.h"
#include "support/without_waiting.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif

namespace larkspan::testing {
namespace {

namespace fs = std::filesystem;

// Something other than a regular file at a settings path; the reason it is refused with.
struct NotAFile {
  const char* name;
  // Makes it at the path; an empty text, or why it cannot be made here.
  std::function<std::string(const TempDir&, const fs::path&)> make;
  std::string reason;
};

std::string make_fifo(const fs::path& path) {
#if defined(_WIN32)
  (void)path;
  return "no FIFOs on Windows";
#else
  return ::mkfifo(path.c_str(), 0644) == 0 ? "" : "mkfifo failed";
#endif
}

const std::vector<NotAFile> NOT_FILES = {
    {"a folder",
     [](const TempDir&, const fs::path& path) {
       fs::create_directory(path);
       return std::string();
     },
     "it is a folder, not a regular file"},
    {"a FIFO", [](const TempDir&, const fs::path& path) { return make_fifo(path); },
     "it is a FIFO (named pipe), not a regular file"},
    {"a link to a FIFO",
     [](const TempDir& dir, const fs::path& path) {
       std::string failed = make_fifo(dir / "pipe");
       if (!failed.empty()) return failed;
       fs::create_symlink("pipe", path);
       return std::string();
     },
     "it is a FIFO (named pipe), not a regular file"},
    {"a device like /dev/null",
     [](const TempDir&, const fs::path& path) {
#if defined(_WIN32)
       (void)path;
       return std::string("no device nodes on Windows");
#else
       return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ? std::string()
                                                                        : std::string("only root makes device nodes");
#endif
     },
     "it is a device, not a regular file"},
};

void PrintTo(const NotAFile& c, std::ostream* out) { *out << c.name; }

class SettingsPathTest : public ::testing::TestWithParam<NotAFile> {};

// Everything that reads the settings file takes the defaults without waiting; everything that
// writes it refuses with the reason, and what is there stays as it is.
TEST_P(SettingsPathTest, WhatIsNotARegularFileIsNeverReadNorWritten) {
  const NotAFile& c = GetParam();
  TempDir dir;
  const fs::path path = dir / "larkspan.ini";
  if (const std::string failed = c.make(dir, path); !failed.empty()) GTEST_SKIP() << failed;
  const fs::file_type type = fs::symlink_status(path).type();
  const std::vector<std::string> entries = dir.entries();

  EXPECT_EQ(settings_file_refusal(path), "[CONFIG] The settings file is refused: " + c.reason +
                                             ". This run uses the default settings and saves none.");

  without_waiting(path, "reading", [&] {
    LogRecorder recorder;
    RuntimeConfig runtime;
    runtime.set_active_cdu("R");
    const ConfigValues values = load_config(path, runtime);
    EXPECT_EQ(values.port, PSX_DEFAULT_PORT);
    EXPECT_EQ(runtime.get_active_cdu(), "L");
    EXPECT_TRUE(recorder.messages().empty());
    const auto desktop = load_desktop_settings(path);
    ASSERT_TRUE(desktop.has_value());
    EXPECT_FALSE(desktop->window.position.has_value());
    EXPECT_EQ(read_editable_settings(path), EditableSettings{});
    // The link's own save (the ATC key mode) passes over it without a word.
    setting_saver(path)("FMC", "ATC_KEY", "ATC");
  });

  const std::vector<std::pair<const char*, std::function<void()>>> writers = {
      {"the save at the end of a run", [&] { save_ini_value(path, "FMC", "ACTIVE_CDU", "C"); }},
      {"the window's place", [&] { save_window_placement(path, WindowPlacement{}); }},
      {"the dialog",
       [&] {
         write_setting_changes(path, {{"PSX", "port", "10748"}});
       }},
  };
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.first);
    without_waiting(path, writer.first, [&] {
      try {
        writer.second();
        ADD_FAILURE() << "written";
      } catch (const Error& error) {
        EXPECT_EQ(error.kind(), ErrorKind::Io);
        EXPECT_NE(error.message().find(c.reason), std::string::npos) << error.message();
      }
    });
  }
  EXPECT_EQ(fs::symlink_status(path).type(), type) << "it is what it was";
  EXPECT_EQ(dir.entries(), entries) << "nothing made beside it";
  if (fs::is_directory(path)) {
    EXPECT_TRUE(fs::is_empty(path));
  }
}

std::string not_a_file_name(const ::testing::TestParamInfo<NotAFile>& info) {
  std::string name;
  for (const char ch : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(NotAFile, SettingsPathTest, ::testing::ValuesIn(NOT_FILES), not_a_file_name);

TEST(SettingsPathRefusalTest, ARegularFileOrNoneAtAllIsTaken) {
  TempDir dir;
  EXPECT_EQ(settings_file_refusal(dir / "larkspan.ini"), std::nullopt);
  write_file(dir / "larkspan.ini", "[FMC]\n");
  EXPECT_EQ(settings_file_refusal(dir / "larkspan.ini"), std::nullopt);
  std::error_code ec;
  fs::create_symlink("larkspan.ini", dir / "link.ini", ec);
  if (!ec) {
    EXPECT_EQ(settings_file_refusal(dir / "link.ini"), std::nullopt);
  }
  fs::create_symlink("missing.ini", dir / "dangling.ini", ec);
  if (!ec) {
    EXPECT_EQ(settings_file_refusal(dir / "dangling.ini"), std::nullopt);
  }
}

// A settings file far larger than any real one is refused before it is read: the bridge stops
// on it, the window takes nothing from it, and no save rewrites it. One of exactly the limit is
// still read.
TEST(SettingsSizeTest, AFileOverOneMebibyteIsRefusedUnread) {
  TempDir dir;
  const fs::path ini = dir / "larkspan.ini";
  const std::string head = "[FMC]\nACTIVE_CDU = C\n# ";
  const std::string at_limit = head + std::string(SETTINGS_FILE_MAX_BYTES - head.size() - 1, 'x') + "\n";
  ASSERT_EQ(at_limit.size(), std::size_t{1} << 20);
  write_file(ini, at_limit);
  RuntimeConfig runtime;
  ASSERT_NO_THROW(load_config(ini, runtime));
  EXPECT_EQ(runtime.get_active_cdu(), "C");

  const std::string over = at_limit + "\n";
  write_file(ini, over);
  try {
    load_config(ini, runtime);
    ADD_FAILURE() << "read";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::Config);
    EXPECT_EQ(error.message(), path_utf8(ini) +
                                   ": the file holds 1048577 bytes, more than a settings file ever "
                                   "needs (1 MiB); it is not read");
  }
  EXPECT_FALSE(load_desktop_settings(ini).has_value());
  EXPECT_THROW(read_editable_settings(ini), Error);
  EXPECT_THROW(save_ini_value(ini, "FMC", "ACTIVE_CDU", "L"), Error);
  EXPECT_THROW(save_window_placement(ini, WindowPlacement{}), Error);
  EXPECT_EQ(fs::file_size(ini), over.size());
}

// ---------------------------------------------------------------------------------------------
// A full disk

// A settings file with an [FMC] SERIAL line that a save makes longer or shorter, and a comment
// of `padding` bytes after it.
std::string settings_with_serial(std::size_t serial_length, std::size_t padding) {
  return "[PSX]\nhost = 127.0.0.1\nport = 10747\n\n[FMC]\npid = BB37\nSERIAL = " + std::string(serial_length, 'S') +
         "\nDID = 33BB\nACTIVE_CDU = R\nBRIGHTNESS = 12\n\n# " + std::string(padding, '-') + "\n";
}

struct FullDiskCase {
  const char* name;
  bool hard_link;      // a second name, which makes the save rewrite the file in place
  std::size_t serial;  // the SERIAL value's length before
  std::size_t saved;   // and the one saved
  bool fits;           // whether the new text fits on the full disk
};

// The save on a full filesystem either writes the whole new text or leaves the old one whole;
// the file keeps its names either way, and once there is room the save goes through.
TEST(SettingsFullDiskTest, ASaveThatDoesNotFitLeavesTheFileWhole) {
  const std::vector<FullDiskCase> cases = {
      {"in place, longer: past the file's last block", true, 100, 2000, false},
      {"in place, shorter", true, 1000, 10, true},
      {"replaced by a new file, longer", false, 100, 2000, false},
  };
  for (const FullDiskCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path mount = dir / "small";
    fs::create_directory(mount);
    // 3,000 bytes before: most of a 4 KiB block.
    const std::size_t padding = 3000 - settings_with_serial(c.serial, 0).size();
    const std::string before = settings_with_serial(c.serial, padding);
    const std::string after = settings_with_serial(c.saved, padding);
    const SmallFilesystemRun run = run_on_small_filesystem(mount, std::size_t{64} * 1024, [&] {
      const fs::path ini = mount / "larkspan.ini";
      write_file(ini, before);
      if (c.hard_link) fs::create_hard_link(ini, mount / "second-name.ini");
      fill_filesystem(mount);
      std::string report;
      try {
        save_ini_value(ini, "FMC", "SERIAL", std::string(c.saved, 'S'));
        report += "saved\n";
      } catch (const Error& error) {
        report += "refused: " + error.message() + "\n";
      }
      const std::string text = read_file(ini);
      report += text == before  ? "old text\n"
                : text == after ? "new text\n"
                                : "cut at " + std::to_string(text.size()) + "\n";
      if (c.hard_link) report += read_file(mount / "second-name.ini") == text ? "one file\n" : "two files\n";
      for (const auto& entry : fs::directory_iterator(mount)) {
        const std::string name = entry.path().filename().string();
        if (name != "larkspan.ini" && name != "second-name.ini" && name != "filler") report += "left: " + name + "\n";
      }
      fs::remove(mount / "filler");
      save_ini_value(ini, "FMC", "SERIAL", std::string(c.saved, 'S'));
      report += read_file(ini) == after ? "saved with room\n" : "not saved with room\n";
      return report;
    });
    if (!run.ran) GTEST_SKIP() << "no small filesystem to fill: " << run.text;
    std::string expected;
    if (c.fits) {
      expected = "saved\nnew text\n";
    } else {
      const std::string reason =
          c.hard_link ? "No space left on device; the file is as it was" : "writing the new content failed";
      expected = "refused: cannot write " + path_utf8(mount / "larkspan.ini") + ": " + reason + "\nold text\n";
    }
    if (c.hard_link) expected += "one file\n";
    expected += "saved with room\n";
    EXPECT_EQ(run.text, expected);
  }
}

}  // namespace
}  // namespace larkspan::testing
