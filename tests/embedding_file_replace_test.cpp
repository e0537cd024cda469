// Whole-file replacement on mounts that keep no permission bits or offer no flush (FUSE, SMB,
// exFAT). Such mounts are not at hand in a test run, so their answers are given by this
// program's own fchmod and fsync, which the file layer, linked into this program, calls in place
// of the C library's; without an answer set they pass straight to the kernel. fsync and rename
// also note what they were asked, so the order of the rename and the folder's flush shows. Also
// the clean-up of temporary files that killed rewrites left behind.

#include "platform/atomic_file.hpp"

#include "embedding/rename_csv.hpp"
#include "embedding/vector_patch.hpp"
#include "embedding/xmp_packet.hpp"

#include "embedding_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<int> fchmod_answer{0};
std::atomic<int> fsync_answer{0};

std::mutex events_lock;
std::vector<std::string> events;  // "rename <to>", "flush folder <inode>", "flush file"

void note(std::string event) {
  std::lock_guard guard(events_lock);
  events.push_back(std::move(event));
}

}  // namespace

extern "C" int fchmod(int fd, mode_t mode) {
  if (const int error = fchmod_answer.load(); error != 0) {
    errno = error;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_fchmod, fd, mode));
}

extern "C" int fsync(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) == 0) {
    note(S_ISDIR(info.st_mode) ? "flush folder " + std::to_string(info.st_ino) : std::string("flush file"));
  }
  if (const int error = fsync_answer.load(); error != 0) {
    errno = error;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int rename(const char* from, const char* to) noexcept {
  note(std::string("rename ") + to);
  return static_cast<int>(::syscall(SYS_rename, from, to));
}

namespace {

namespace fs = std::filesystem;
using tovrin::platform::replace_file_content;
using tovrin::testing_support::read_file;
using tovrin::testing_support::ScratchFolder;
using tovrin::testing_support::write_file;

struct MountCase {
  const char* label;
  int fchmod_error;
  int fsync_error;
  std::string error;  // empty: the new content is in place
};

void PrintTo(const MountCase& c, std::ostream* os) { *os << c.label; }

class ReplaceOnMount : public ::testing::TestWithParam<MountCase> {
 protected:
  void TearDown() override {
    fchmod_answer = 0;
    fsync_answer = 0;
  }
};

TEST_P(ReplaceOnMount, OnlyRealFailuresFailTheWrite) {
  const auto& c = GetParam();
  ScratchFolder scratch;
  const fs::path path = scratch.path() / "sheet.csv";
  write_file(path, "old content");
  fchmod_answer = c.fchmod_error;
  fsync_answer = c.fsync_error;
  const auto result = replace_file_content(path.string(), "new content");
  fchmod_answer = 0;
  fsync_answer = 0;

  if (c.error.empty()) {
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(read_file(path), "new content");
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(read_file(path), "old content");
  }
  EXPECT_EQ(scratch.entries(), std::vector<std::string>{"sheet.csv"});
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ReplaceOnMount,
    ::testing::Values(MountCase{"ModeRefused", EPERM, 0, ""}, MountCase{"ModeNotSupported", ENOTSUP, 0, ""},
                      MountCase{"ModeNotImplemented", ENOSYS, 0, ""}, MountCase{"FlushInvalid", 0, EINVAL, ""},
                      MountCase{"FlushNotSupported", 0, ENOTSUP, ""},
                      MountCase{"ModeAndFlushBothMissing", ENOTSUP, EINVAL, ""},
                      MountCase{"ModeInputOutputError", EIO, 0, "Input/output error"},
                      MountCase{"FlushInputOutputError", 0, EIO, "Input/output error"},
                      MountCase{"FlushNoSpace", 0, ENOSPC, "No space left on device"}),
    [](const auto& info) { return std::string(info.param.label); });

// The rename survives a crash only once the folder's entry is on disk: the folder that holds
// the file (for a link, the folder of its target) is flushed after the rename, not before.
TEST(ReplaceFlush, FolderIsFlushedAfterTheRename) {
  ScratchFolder scratch;
  const fs::path target_folder = scratch.path() / "target";
  const fs::path link_folder = scratch.path() / "links";
  write_file(target_folder / "sheet.csv", "old");
  fs::create_directories(link_folder);
  fs::create_symlink(target_folder / "sheet.csv", link_folder / "sheet.csv");

  for (const fs::path& path : {target_folder / "sheet.csv", link_folder / "sheet.csv"}) {
    {
      std::lock_guard guard(events_lock);
      events.clear();
    }
    ASSERT_TRUE(replace_file_content(path.string(), "new").has_value()) << path;
    std::vector<std::string> seen;
    {
      std::lock_guard guard(events_lock);
      seen = events;
    }
    struct stat folder_info {};
    ASSERT_EQ(::stat(target_folder.c_str(), &folder_info), 0);
    const std::string folder_flush = "flush folder " + std::to_string(folder_info.st_ino);
    const auto renamed = std::find(seen.begin(), seen.end(), "rename " + (target_folder / "sheet.csv").string());
    ASSERT_NE(renamed, seen.end()) << path;
    EXPECT_NE(std::find(renamed, seen.end(), folder_flush), seen.end())
        << path << ": no flush of the folder after the rename";
    EXPECT_NE(std::find(seen.begin(), renamed, "flush file"), renamed) << path << ": the new content is flushed first";
    EXPECT_EQ(read_file(target_folder / "sheet.csv"), "new");
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// A rewrite killed half-way leaves its hidden temporary file behind. The next write into that
// folder, by any of the writers, removes those of ours that are more than a day old, and
// nothing else.

namespace {

struct WriterCase {
  const char* label;
  std::function<void(const fs::path& folder)> write;
};

void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.label; }

class StaleTemporaries : public ::testing::TestWithParam<WriterCase> {};

void age(const fs::path& path, time_t seconds) {
  const timespec times[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST_P(StaleTemporaries, OursOlderThanADayAreRemovedWhenTheFolderIsNextWritten) {
  ScratchFolder scratch;
  const fs::path& folder = scratch.path();
  constexpr time_t kDay = 24 * 60 * 60;
  const std::vector<std::pair<std::string, time_t>> files = {
      {".tovrin-0123456789abcdef.tmp", 2 * kDay},   // ours, stale: removed
      {".tovrin-00000000deadbeef.tmp", kDay + 60},  // ours, just over a day: removed
      {".tovrin-fedcba9876543210.tmp", kDay - 60},  // ours, may still be written
      {".tovrin-0123456789ABCDEF.tmp", 2 * kDay},   // we write lower-case digits only
      {".tovrin-0123.tmp", 2 * kDay},
      {".tovrin-0123456789abcdef.tmp.bak", 2 * kDay},
      {"notes.tmp", 2 * kDay},
      {".tovrin-1111111111111111.tmp", 2 * kDay},   // someone else's
  };
  for (const auto& [name, seconds] : files) write_file(folder / name, "left over");
  ASSERT_EQ(::chown((folder / ".tovrin-1111111111111111.tmp").c_str(), 65534, 65534), 0);
  fs::create_directory(folder / ".tovrin-2222222222222222.tmp");
  fs::create_symlink("photo.jpg", folder / ".tovrin-3333333333333333.tmp");
  for (const auto& [name, seconds] : files) age(folder / name, seconds);
  age(folder / ".tovrin-2222222222222222.tmp", 2 * kDay);
  age(folder / ".tovrin-3333333333333333.tmp", 2 * kDay);

  GetParam().write(folder);

  std::vector<std::string> expected = {".tovrin-fedcba9876543210.tmp", ".tovrin-0123456789ABCDEF.tmp",
                                       ".tovrin-0123.tmp",              ".tovrin-0123456789abcdef.tmp.bak",
                                       "notes.tmp",                     ".tovrin-1111111111111111.tmp",
                                       ".tovrin-2222222222222222.tmp",  ".tovrin-3333333333333333.tmp"};
  for (const auto& written : {"photo.jpg", "drawing.eps", "adobe_stock_metadata.csv"})
    if (fs::exists(folder / written)) expected.push_back(written);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(scratch.entries(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, StaleTemporaries,
    ::testing::Values(
        WriterCase{"AppendedPacket",
                   [](const fs::path& folder) {
                     write_file(folder / "photo.jpg", "jpeg");
                     ASSERT_TRUE(tovrin::commands::append_xmp_packet((folder / "photo.jpg").string(), "T", "D", {}));
                   }},
        WriterCase{"VectorPatch",
                   [](const fs::path& folder) {
                     write_file(folder / "drawing.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%Title: (Old)\n");
                     tovrin::commands::patch_vector_metadata((folder / "drawing.eps").string(), "New", "", {});
                     ASSERT_EQ(read_file(folder / "drawing.eps"), "%!PS-Adobe-3.0 EPSF-3.0\n%%Title: (New)\n");
                   }},
        WriterCase{"CsvSheet",
                   [](const fs::path& folder) {
                     ASSERT_TRUE(tovrin::commands::export_csv_file(folder.string(), "a,b\n", std::nullopt));
                   }}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
