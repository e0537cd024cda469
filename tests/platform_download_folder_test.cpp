// Saving a download into the user's download folder: the file name taken from the page, the
// numbered names, and that nothing already there is ever replaced or followed.

#include <gtest/gtest.h>
#include <glib.h>

#include <set>
#include <thread>

#include "embedding_child_process.hpp"
#include "embedding_test_support.hpp"
#include "platform/download_folder.hpp"

namespace tovrin::platform {
namespace {

using testing_support::ScratchFolder;
using testing_support::read_file;
using testing_support::write_file;
namespace fs = std::filesystem;

// One page-suggested file name and the single plain file name that download_file_name is expected
// to return for it.
struct NameCase {
  std::string suggested;
  std::string expected;
};

class DownloadFileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(DownloadFileName, IsOnePlainName) { EXPECT_EQ(download_file_name(GetParam().suggested), GetParam().expected); }

// Separators become '_', so "../../.bashrc" stays inside the folder as ".._.._.bashrc". The NUL
// case is built with length 7 so the embedded byte is kept. Empty, "." and ".." fall back to
// "download", and non-ASCII letters pass unchanged.
INSTANTIATE_TEST_SUITE_P(Cases, DownloadFileName,
                         ::testing::Values(NameCase{"adobe_stock_metadata.csv", "adobe_stock_metadata.csv"},
                                           NameCase{"../../.bashrc", ".._.._.bashrc"},
                                           NameCase{"a/b.csv", "a_b.csv"},
                                           NameCase{std::string("a\0b.csv", 7), "a_b.csv"},
                                           NameCase{"Лиса.csv", "Лиса.csv"},
                                           NameCase{"", "download"},
                                           NameCase{".", "download"},
                                           NameCase{"..", "download"}));

// The name, the number to add (0 meaning none) and the numbered name expected.
struct NumberedCase {
  std::string name;
  unsigned n;
  std::string expected;
};

class NumberedFileName : public ::testing::TestWithParam<NumberedCase> {};

TEST_P(NumberedFileName, GoesBeforeTheExtension) {
  EXPECT_EQ(numbered_file_name(GetParam().name, GetParam().n), GetParam().expected);
}

// The number goes before the last dot: "a.tar.gz" with 2 gives "a.tar (2).gz". A leading dot
// alone, as in ".hidden", counts as no extension. A trailing dot keeps an empty extension, giving
// "a (1).".
INSTANTIATE_TEST_SUITE_P(Cases, NumberedFileName,
                         ::testing::Values(NumberedCase{"a.csv", 0, "a.csv"},
                                           NumberedCase{"a.csv", 1, "a (1).csv"},
                                           NumberedCase{"a.csv", 12, "a (12).csv"},
                                           NumberedCase{"a.tar.gz", 2, "a.tar (2).gz"},
                                           NumberedCase{"notes", 3, "notes (3)"},
                                           NumberedCase{".hidden", 1, ".hidden (1)"},
                                           NumberedCase{"a.", 1, "a (1)."}));

// The content mixes CRLF, quotes and Cyrillic, so the check shows the bytes are written unchanged.
TEST(SaveAsNewFile, WritesTheBytesUnderTheName) {
  ScratchFolder folder;
  const std::string content = "Filename,Title\r\n\"Лиса.jpg\",\"x\"";
  const auto saved = save_as_new_file(folder.path().string(), "a.csv", content);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, folder / "a.csv");
  EXPECT_EQ(read_file(*saved), content);
}

// Both "a.csv" and "a (1).csv" are taken, so the first free number is 2, and both earlier files
// keep their content.
TEST(SaveAsNewFile, NeverReplacesAFileAndTakesTheNextFreeNumber) {
  ScratchFolder folder;
  write_file(folder / "a.csv", "first");
  write_file(folder / "a (1).csv", "second");
  const auto saved = save_as_new_file(folder.path().string(), "a.csv", "third");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, folder / "a (2).csv");
  EXPECT_EQ(read_file(folder / "a.csv"), "first");
  EXPECT_EQ(read_file(folder / "a (1).csv"), "second");
  EXPECT_EQ(read_file(*saved), "third");
}

// Both names are taken by links, one dangling. The save must not create target.txt through the
// dangling one, must not touch /etc/hostname, and must leave both links as they were, landing on
// "a (2).csv".
TEST(SaveAsNewFile, ALinkAtTheNameIsNeitherFollowedNorReplaced) {
  ScratchFolder folder;
  fs::create_symlink(folder / "target.txt", folder / "a.csv");  // dangling
  fs::create_symlink("/etc/hostname", folder / "a (1).csv");
  const auto saved = save_as_new_file(folder.path().string(), "a.csv", "sheet");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, folder / "a (2).csv");
  EXPECT_FALSE(fs::exists(folder / "target.txt"));
  EXPECT_TRUE(fs::is_symlink(folder / "a.csv"));
  EXPECT_EQ(fs::read_symlink(folder / "a (1).csv"), "/etc/hostname");
}

// Eight threads save under one name at once. Eight distinct paths show that no two got the same
// file. Each file holding its own writer's 4096 letters shows that none overwrote another.
TEST(SaveAsNewFile, SavesAtOnceUnderTheSameNameEachGetTheirOwnFile) {
  ScratchFolder folder;
  constexpr int kWriters = 8;
  std::vector<std::string> paths(kWriters);
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&, i] {
      const auto saved = save_as_new_file(folder.path().string(), "a.csv", std::string(4096, char('A' + i)));
      // Each thread writes only its own slot, and the joins come before any read, so no lock is
      // needed. A failed save stores a "failed: ..." text that the later read will not match.
      paths[i] = saved ? *saved : "failed: " + saved.error();
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), size_t{kWriters});
  for (int i = 0; i < kWriters; ++i) EXPECT_EQ(read_file(paths[i]), std::string(4096, char('A' + i))) << paths[i];
}

// Both levels, x and x/Downloads, are missing beforehand and must be created.
TEST(SaveAsNewFile, CreatesAMissingFolder) {
  ScratchFolder folder;
  const auto saved = save_as_new_file(folder / "x/Downloads", "a.csv", "sheet");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(read_file(folder / "x/Downloads/a.csv"), "sheet");
}

// The error is the system's text for ENOTDIR, not a message of the save's own.
TEST(SaveAsNewFile, AFolderThatIsAFileFails) {
  ScratchFolder folder;
  write_file(folder / "file", "x");
  const auto saved = save_as_new_file(folder / "file", "a.csv", "sheet");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Not a directory");
}

// With the size limit of 1000 in force, the 5000-byte write fails with the system's text for
// EFBIG. The partly written file must then be gone, leaving the folder empty.
TEST(SaveAsNewFile, AFailedWriteLeavesNothingBehind) {
  ScratchFolder folder;
  std::expected<std::string, std::string> saved;
  {
    // The limit lasts only for this block, so the assertions below run without it.
    testing_support::FileSizeLimit limit(1000);
    saved = save_as_new_file(folder.path().string(), "a.csv", std::string(5000, 'x'));
  }
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "File too large");
  EXPECT_TRUE(folder.entries().empty());
}

// The folder allows reading and entering but not writing. The save runs in a child that first
// drops to nobody, since a privileged user would pass the permission bits; if that drop fails, the
// test is skipped. The folder must still be empty afterwards.
TEST(SaveAsNewFile, AFolderWithoutWriteAccessFailsWithTheSystemText) {
  ScratchFolder folder;
  fs::create_directory(folder / "locked");
  fs::permissions(folder / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
  const auto report = testing_support::run_in_child([&]() -> std::string {
    if (!testing_support::become_nobody()) return "cannot drop privileges";
    const auto saved = save_as_new_file(folder / "locked", "a.csv", "sheet");
    return saved ? "saved " + *saved : saved.error();
  });
  if (report == "cannot drop privileges") GTEST_SKIP() << *report;
  // report is an expected, so a child that failed to run or report shows up here.
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, "Permission denied");
  EXPECT_TRUE(fs::is_empty(folder / "locked"));
}

// GLib reads the folder names once per process; each case sets them up before that.
class UserDownloadFolder : public ::testing::Test {
 protected:
  // Writes user-dirs.dirs under a config folder in the scratch home and points HOME and
  // XDG_CONFIG_HOME there. It then reloads GLib's cache, so the next lookup reads this file.
  void use_config(const std::string& user_dirs) {
    fs::create_directories(home_.path() / "config");
    write_file(home_.path() / "config/user-dirs.dirs", user_dirs);
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_.path() / "config").c_str(), 1);
    g_reload_user_special_dirs_cache();
  }
  ScratchFolder home_;
};

TEST_F(UserDownloadFolder, IsTheConfiguredOne) {
  // "$HOME" in the file stands for the scratch home set by use_config, so the Cyrillic folder is
  // expected directly under it.
  use_config("XDG_DOWNLOAD_DIR=\"$HOME/Завантаження\"\n");
  EXPECT_EQ(user_download_folder(), (home_.path() / "Завантаження").string());
}

// The config names only the desktop folder, so the fallback is "Downloads" under the home folder
// that GLib itself reports.
TEST_F(UserDownloadFolder, IsDownloadsInTheHomeFolderWhenNoneIsConfigured) {
  use_config("XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
  const std::string home = g_get_home_dir();
  EXPECT_EQ(user_download_folder(), home + "/Downloads");
}

}  // namespace
}  // namespace tovrin::platform
