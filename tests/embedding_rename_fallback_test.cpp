// Renaming on file systems that refuse RENAME_NOREPLACE (NFS, sshfs, some FUSE mounts answer
// EINVAL or ENOSYS), and renames of files at the file-system root. Such mounts are not at hand
// in a test run, so the refusal is given by this program's own renameat2, which the file-output
// layer, linked into this program, calls in place of the C library's. Without a refusal set it
// passes straight to the kernel; it also records every rename it is asked for.

#include "embedding/asset_paths.hpp"
#include "embedding/rename_csv.hpp"
#include "embedding_test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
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
    pretend_done = false;
  }
  static void clear() {
    std::lock_guard guard(requests_lock);
    requests.clear();
  }
  static std::vector<RenameRequest> seen() {
    std::lock_guard guard(requests_lock);
    return requests;
  }
};

struct RefusalCase {
  const char* label;
  int refusal;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.label; }

class RenameWithoutNoReplace : public InjectedRename, public ::testing::WithParamInterface<RefusalCase> {
 protected:
  ScratchFolder scratch;
  void SetUp() override {
    InjectedRename::SetUp();
    no_replace_refusal = GetParam().refusal;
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

TEST_P(RenameWithoutNoReplace, OccupiedNameIsNeverReplaced) {
  write_file(scratch / "a.jpg", "mine");
  write_file(scratch / "b.jpg", "someone else's");
  const auto answer = rename_asset_files({scratch / "a.jpg"}, "b");
  EXPECT_EQ(answer, std::unexpected("Failed to rename " + (scratch / "a.jpg").string() + ": File exists"));
  EXPECT_EQ(read_file(scratch / "a.jpg"), "mine");
  EXPECT_EQ(read_file(scratch / "b.jpg"), "someone else's");
  expect_no_replace_asked();
}

TEST_P(RenameWithoutNoReplace, LinkAtTheNewNameIsNeverReplaced) {
  write_file(scratch / "a.jpg", "mine");
  write_file(scratch / "elsewhere.txt", "kept");
  fs::create_symlink(scratch / "elsewhere.txt", scratch.path() / "b.jpg");
  fs::create_symlink(scratch / "nothing-there", scratch.path() / "c.jpg");  // dangling
  for (const char* name : {"b", "c"}) {
    const auto answer = rename_asset_files({scratch / "a.jpg"}, name);
    EXPECT_EQ(answer, std::unexpected("Failed to rename " + (scratch / "a.jpg").string() + ": File exists")) << name;
  }
  EXPECT_EQ(read_file(scratch / "a.jpg"), "mine");
  EXPECT_TRUE(fs::is_symlink(scratch.path() / "b.jpg"));
  EXPECT_TRUE(fs::is_symlink(scratch.path() / "c.jpg"));
  EXPECT_EQ(read_file(scratch / "elsewhere.txt"), "kept");
}

INSTANTIATE_TEST_SUITE_P(Refusals, RenameWithoutNoReplace,
                         ::testing::Values(RefusalCase{"InvalidArgument", EINVAL},
                                           RefusalCase{"NotImplemented", ENOSYS}),
                         [](const auto& info) { return std::string(info.param.label); });

// A file directly under the root keeps its absolute folder: renaming "/x.jpg" asks for "/y.jpg",
// never for "y.jpg" in the current folder. Nothing at the root is touched.
TEST_F(InjectedRename, FileAtTheRootIsRenamedWithinTheRoot) {
  pretend_done = true;
  const auto answer = rename_asset_files({"/x.jpg", "/x.EPS"}, "y");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, (std::vector<std::string>{"/y.jpg", "/y.EPS"}));
  const auto asked = seen();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].from, "/x.jpg");
  EXPECT_EQ(asked[0].to, "/y.jpg");
  EXPECT_EQ(asked[1].to, "/y.EPS");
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
