// Renaming on file systems that refuse RENAME_NOREPLACE (NFS, sshfs, some FUSE mounts answer
// EINVAL or ENOSYS), some of which have no hard links either (FAT, exFAT: EPERM), and renames
// of files at the file-system root. Such mounts are not at hand in a test run, so the refusals
// are given by this program's own renameat2 and linkat, which the file-output layer, linked
// into this program, calls in place of the C library's. Without a refusal set they pass
// straight to the kernel; renameat2 also records every rename it is asked for.

#include "embedding/asset_paths.hpp"
#include "embedding/rename_csv.hpp"
#include "embedding_test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct RenameRequest {
  std::string from, to;
  unsigned flags;
};

std::atomic<int> no_replace_refusal{0};  // errno answered for RENAME_NOREPLACE, 0: the kernel's answer
std::atomic<int> link_refusal{0};        // errno answered by linkat, 0: the kernel's answer
std::atomic<int> links_asked{0};
std::atomic<bool> pretend_done{false};   // answer success without touching anything
std::mutex requests_lock;
std::vector<RenameRequest> requests;

}  // namespace

extern "C" int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned flags) noexcept {
  {
    std::lock_guard guard(requests_lock);
    requests.push_back({from, to, flags});
  }
  if (pretend_done) return 0;
  if (const int refusal = no_replace_refusal.load(); refusal != 0 && (flags & RENAME_NOREPLACE) != 0) {
    errno = refusal;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_renameat2, from_folder, from, to_folder, to, flags));
}

extern "C" int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) noexcept {
  ++links_asked;
  if (const int refusal = link_refusal.load(); refusal != 0) {
    errno = refusal;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_linkat, from_folder, from, to_folder, to, flags));
}

namespace tovrin::commands {
namespace {

using testing_support::read_file;
using testing_support::ScratchFolder;
using testing_support::write_file;
namespace fs = std::filesystem;

class InjectedRename : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override {
    no_replace_refusal = 0;
    link_refusal = 0;
    pretend_done = false;
  }
  static void clear() {
    std::lock_guard guard(requests_lock);
    requests.clear();
    links_asked = 0;
  }
  static std::vector<RenameRequest> seen() {
    std::lock_guard guard(requests_lock);
    return requests;
  }
};

struct RefusalCase {
  const char* label;
  int refusal;       // renameat2's answer to RENAME_NOREPLACE
  int link_refusal;  // linkat's answer, 0: hard links work
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.label; }

class RenameWithoutNoReplace : public InjectedRename, public ::testing::WithParamInterface<RefusalCase> {
 protected:
  ScratchFolder scratch;
  void SetUp() override {
    InjectedRename::SetUp();
    no_replace_refusal = GetParam().refusal;
    link_refusal = GetParam().link_refusal;
  }
  // The refusal was really met: the no-replace rename was asked for first.
  void expect_no_replace_asked() const {
    const auto asked = seen();
    ASSERT_FALSE(asked.empty());
    EXPECT_NE(asked.front().flags & RENAME_NOREPLACE, 0u);
  }
};

TEST_P(RenameWithoutNoReplace, FreeNameIsStillRenamed) {
  write_file(scratch / "a.jpg", "picture");
  write_file(scratch / "a.eps", "vector");
  const auto answer = rename_asset_files({scratch / "a.jpg", scratch / "a.eps"}, "b");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, (std::vector<std::string>{scratch / "b.jpg", scratch / "b.eps"}));
  EXPECT_EQ(scratch.entries(), (std::vector<std::string>{"b.eps", "b.jpg"}));
  EXPECT_EQ(read_file(scratch / "b.jpg"), "picture");
  EXPECT_EQ(read_file(scratch / "b.eps"), "vector");
  expect_no_replace_asked();
}

// The check before the moves finds every name taken beforehand; these holders appear after it,
// just before the second file moves, so only the move itself can refuse them. The first file
// then takes its old name back.
TEST_P(RenameWithoutNoReplace, NameTakenAfterTheCheckIsNeverReplaced) {
  enum class Holder { file, link, dangling_link };
  for (const Holder holder : {Holder::file, Holder::link, Holder::dangling_link}) {
    ScratchFolder folder;
    write_file(folder / "a.eps", "vector");
    write_file(folder / "a.jpg", "mine");
    write_file(folder / "elsewhere.txt", "kept");
    const fs::path taken = folder / "b.jpg";
    const MoveFile interfering = [&](const std::string& from, const std::string& to) {
      if (to == taken.string()) {
        if (holder == Holder::file) write_file(taken, "someone else's");
        if (holder == Holder::link) fs::create_symlink("elsewhere.txt", taken);
        if (holder == Holder::dangling_link) fs::create_symlink("nothing-there", taken);
      }
      return move_without_replacing(from, to);
    };
    clear();
    const auto answer = rename_asset_files({folder / "a.eps", folder / "a.jpg"}, "b", interfering);
    EXPECT_EQ(answer, std::unexpected("Failed to rename " + (folder / "a.jpg").string() + ": File exists"));
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"a.eps", "a.jpg", "b.jpg", "elsewhere.txt"}));
    EXPECT_EQ(read_file(folder / "a.eps"), "vector");
    EXPECT_EQ(read_file(folder / "a.jpg"), "mine");
    EXPECT_EQ(fs::is_symlink(taken), holder != Holder::file);
    if (holder == Holder::file) {
      EXPECT_EQ(read_file(taken), "someone else's");
    }
    EXPECT_EQ(read_file(folder / "elsewhere.txt"), "kept");
    expect_no_replace_asked();
    EXPECT_GT(links_asked.load(), 0) << "the move by a hard link was never tried";
  }
}

INSTANTIATE_TEST_SUITE_P(Refusals, RenameWithoutNoReplace,
                         ::testing::Values(RefusalCase{"InvalidArgument", EINVAL, 0},
                                           RefusalCase{"NotImplemented", ENOSYS, 0},
                                           RefusalCase{"InvalidArgumentWithoutHardLinks", EINVAL, EPERM},
                                           RefusalCase{"NotImplementedWithoutHardLinks", ENOSYS, EOPNOTSUPP}),
                         [](const auto& info) { return std::string(info.param.label); });

// A file directly under the root keeps its absolute folder: renaming "/x.jpg" asks for "/y.jpg",
// never for "y.jpg" in the current folder. The files are made at the root under names of their
// own, and the renames are only recorded, so nothing at the root changes its name.
TEST_F(InjectedRename, FileAtTheRootIsRenamedWithinTheRoot) {
  const std::string stem = "/tovrin-rename-test-" + std::to_string(::getpid());
  const std::string jpg = stem + ".jpg", eps = stem + ".EPS";
  for (const auto& path : {jpg, eps}) {
    const int made = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (made < 0) GTEST_SKIP() << "no file can be made at the root: " << std::strerror(errno);
    ::close(made);
  }
  struct Removed {
    std::vector<std::string> paths;
    ~Removed() {
      for (const auto& path : paths) ::unlink(path.c_str());
    }
  } removed{{jpg, eps}};
  pretend_done = true;
  const std::string renamed_stem = stem + "-renamed";
  const auto answer = rename_asset_files({jpg, eps}, renamed_stem.substr(1));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, (std::vector<std::string>{renamed_stem + ".jpg", renamed_stem + ".EPS"}));
  const auto asked = seen();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].from, jpg);
  EXPECT_EQ(asked[0].to, renamed_stem + ".jpg");
  EXPECT_EQ(asked[1].to, renamed_stem + ".EPS");
}

struct JoinCase {
  const char* folder;
  const char* name;
  const char* joined;
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << '"' << c.folder << "\" + \"" << c.name << '"'; }

class RootJoin : public ::testing::TestWithParam<JoinCase> {};

TEST_P(RootJoin, KeepsThePathAbsolute) {
  const auto& c = GetParam();
  EXPECT_EQ(join_path(c.folder, c.name), c.joined);
}

INSTANTIATE_TEST_SUITE_P(Paths, RootJoin,
                         ::testing::Values(JoinCase{"/", "x.jpg", "/x.jpg"}, JoinCase{"/a", "x.jpg", "/a/x.jpg"},
                                           JoinCase{"/a/", "x.jpg", "/a/x.jpg"}));

TEST(RootSplit, FolderOfARootFileIsTheRoot) {
  for (const char* path : {"/x.jpg", "//x.jpg", "/x.jpg/"}) {
    const PathParts parts = split_path(path);
    EXPECT_EQ(parts.folder, "/") << path;
    EXPECT_EQ(parts.name, "x.jpg") << path;
    EXPECT_EQ(join_path(parts.folder, "y.jpg"), "/y.jpg") << path;
  }
}

}  // namespace
}  // namespace tovrin::commands
