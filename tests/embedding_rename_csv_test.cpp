// Renaming an asset group's files and saving the CSV sheet, on real scratch folders.

#include "command_call.hpp"
#include "embedding/rename_csv.hpp"
#include "embedding_child_process.hpp"
#include "embedding_test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/file_turns.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace tovrin::commands {
namespace {

using testing_support::FileSizeLimit;
using testing_support::read_file;
using testing_support::ScratchFolder;
using testing_support::write_file;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
struct SanitiseCase {
  // The raw text a user typed as the new base name, fed straight to sanitise_base_name.
  const char* typed;
  // What sanitise_base_name must return for it, compared exactly, so one extra or missing
  // character fails the case.
  const char* expected;
};

// googletest finds this PrintTo by argument-dependent lookup, so a failing case is named by its
// typed text in quotes rather than by the struct's raw bytes.
void PrintTo(const SanitiseCase& c, std::ostream* os) { *os << '"' << c.typed << '"'; }

class SanitiseBaseName : public ::testing::TestWithParam<SanitiseCase> {};

TEST_P(SanitiseBaseName, TrimsAndReplacesForbiddenCharacters) {
  EXPECT_EQ(sanitise_base_name(GetParam().typed), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SanitiseBaseName,
    ::testing::Values(SanitiseCase{"  a/b:c  ", "a_b_c"},
                      SanitiseCase{"q?s*d\"l<g>p|b\\e", "q_s_d_l_g_p_b_e"},
                      SanitiseCase{"\u3000\t Sunset at sea.v2 \u00a0\n", "Sunset at sea.v2"},  // Unicode spaces
                      SanitiseCase{"Закат // море", "Закат __ море"},
                      SanitiseCase{"   ", ""}, SanitiseCase{"", ""}));

// ---------------------------------------------------------------------------------------------
// Each case lays out a folder (name → content), renames the listed files and checks the answer
// and the folder afterwards. Names are relative to the scratch folder.
struct RenameCase {
  const char* label;
  std::map<std::string, std::string> folder_before;
  std::vector<std::string> file_paths;
  std::string new_base_name;
  // When set, the exact list the call must return, in the order of file_paths.
  std::optional<std::vector<std::string>> answer;  // none: the call fails
  // Only the start of the error is compared (see the starts_with check in the test), so the
  // system's message may follow it.
  std::string error_prefix;                         // "{path}" stands for the scratch folder
  std::map<std::string, std::string> folder_after;
};

// Maps each top-level entry name to its content. A std::map keeps the names sorted, so one
// comparison with folder_after checks the names, the contents and that no extra entry appeared.
std::map<std::string, std::string> folder_contents(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::directory_iterator(folder))
    contents[entry.path().filename().string()] = read_file(entry.path());
  return contents;
}

// The search resumes after the inserted text (at + to.size()), so a replacement that itself
// contains `from` is not rewritten again and the loop cannot run for ever. For example "{path}/a:
// {path}" with to "/tmp/s" turns into "/tmp/s/a: /tmp/s".
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

void PrintTo(const RenameCase& c, std::ostream* os) { *os << c.label; }

class RenameAssetFiles : public ::testing::TestWithParam<RenameCase> {};

TEST_P(RenameAssetFiles, RenamesGroupAndReportsNewPaths) {
  const RenameCase& c = GetParam();
  ScratchFolder folder;
  for (const auto& [name, content] : c.folder_before) write_file(folder.path() / name, content);
  std::vector<std::string> paths;
  for (const auto& name : c.file_paths) paths.push_back(folder / name);

  // Uses the default way of moving; the interference tests below pass their own MoveFile.
  const auto answer = rename_asset_files(paths, c.new_base_name);
  if (c.answer) {
    ASSERT_TRUE(answer.has_value()) << answer.error();
    std::vector<std::string> expected;
    for (const auto& name : *c.answer) expected.push_back(folder / name);
    EXPECT_EQ(*answer, expected);
  } else {
    ASSERT_FALSE(answer.has_value());
    // "{path}" is replaced by the scratch folder before the prefix test, because error texts carry
    // absolute paths.
    EXPECT_TRUE(answer.error().starts_with(replace_all(c.error_prefix, "{path}", folder.path().string())))
        << answer.error();
  }
  // Checked on failure too: every failing case expects the folder exactly as it was laid out.
  EXPECT_EQ(folder_contents(folder.path()), c.folder_after);
}

// Names without an extension (README, .hidden) are left out of the answer, while "trail." has an
// empty one and becomes "b.". A duplicate path answers twice but moves once. In
// NameTakenByAFileOfTheGroupItself, "Sun .jpg" would become Sun.jpg, which a file of the group
// already holds under its unchanged name. In TwoFilesOfTheGroupOntoOneName, x.jpg and "x .jpg"
// both map to y.jpg, and the error names the later one. In every failing case nothing moves.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenameAssetFiles,
    ::testing::Values(
        RenameCase{"ExtensionCaseKept",
                   {{"IMG_1.JPG", "jpg"}, {"IMG_1.eps", "eps"}, {"other.png", "png"}},
                   {"IMG_1.JPG", "IMG_1.eps"}, "  Sunset ", std::vector<std::string>{"Sunset.JPG", "Sunset.eps"}, "",
                   {{"Sunset.JPG", "jpg"}, {"Sunset.eps", "eps"}, {"other.png", "png"}}},
        RenameCase{"SameNameRenamesNothing",
                   {{"Sunset.jpg", "a"}, {"Sunset.eps", "b"}},
                   {"Sunset.jpg", "Sunset.eps"}, "Sunset", std::vector<std::string>{"Sunset.jpg", "Sunset.eps"}, "",
                   {{"Sunset.jpg", "a"}, {"Sunset.eps", "b"}}},
        RenameCase{"CaseOnlyRename",
                   {{"sunset.jpg", "a"}, {"sunset.ai", "b"}},
                   {"sunset.jpg", "sunset.ai"}, "SUNSET", std::vector<std::string>{"SUNSET.jpg", "SUNSET.ai"}, "",
                   {{"SUNSET.jpg", "a"}, {"SUNSET.ai", "b"}}},
        RenameCase{"PathsWithoutExtensionSkipped",
                   {{"README", "r"}, {".hidden", "h"}, {"a.jpg", "a"}, {"trail.", "t"}},
                   {"README", ".hidden", "a.jpg", "trail."}, "b", std::vector<std::string>{"b.jpg", "b."}, "",
                   {{"README", "r"}, {".hidden", "h"}, {"b.jpg", "a"}, {"b.", "t"}}},
        RenameCase{"ForbiddenCharactersReplaced",
                   {{"a.jpg", "a"}},
                   {"a.jpg"}, " x/y:z ", std::vector<std::string>{"x_y_z.jpg"}, "",
                   {{"x_y_z.jpg", "a"}}},
        RenameCase{"NameTakenByAnotherFile",
                   {{"a.jpg", "mine"}, {"b.jpg", "theirs"}},
                   {"a.jpg"}, "b", std::nullopt, "Failed to rename {path}/a.jpg: File exists",
                   {{"a.jpg", "mine"}, {"b.jpg", "theirs"}}},
        // Every new name is checked before the first file moves: one taken name renames nothing.
        RenameCase{"NameTakenForALaterFileRenamesNothing",
                   {{"x.jpg", "1"}, {"x.png", "2"}, {"x.eps", "3"}, {"y.png", "other"}},
                   {"x.jpg", "x.png", "x.eps"}, "y", std::nullopt, "Failed to rename {path}/x.png: File exists",
                   {{"x.jpg", "1"}, {"x.png", "2"}, {"x.eps", "3"}, {"y.png", "other"}}},
        RenameCase{"NameTakenByAFileOfTheGroupItself",
                   {{"Sun.jpg", "1"}, {"Sun .jpg", "2"}},
                   {"Sun .jpg", "Sun.jpg"}, "Sun", std::nullopt, "Failed to rename {path}/Sun .jpg: File exists",
                   {{"Sun.jpg", "1"}, {"Sun .jpg", "2"}}},
        RenameCase{"TwoFilesOfTheGroupOntoOneName",
                   {{"x.jpg", "1"}, {"x .jpg", "2"}, {"x.eps", "3"}},
                   {"x.eps", "x.jpg", "x .jpg"}, "y", std::nullopt,
                   "Failed to rename {path}/x .jpg: the new name {path}/y.jpg would also be given to {path}/x.jpg",
                   {{"x.jpg", "1"}, {"x .jpg", "2"}, {"x.eps", "3"}}},
        RenameCase{"SameFileListedTwiceMovesOnce",
                   {{"x.jpg", "1"}, {"x.eps", "2"}},
                   {"x.jpg", "x.eps", "x.jpg"}, "y", std::vector<std::string>{"y.jpg", "y.eps", "y.jpg"}, "",
                   {{"y.jpg", "1"}, {"y.eps", "2"}}},
        RenameCase{"MissingFileFails",
                   {{"keep.jpg", "k"}},
                   {"gone.jpg"}, "new", std::nullopt, "Failed to rename {path}/gone.jpg: No such file or directory",
                   {{"keep.jpg", "k"}}},
        RenameCase{"MissingLaterFileRenamesNothing",
                   {{"x.ai", "1"}, {"x.eps", "2"}},
                   {"x.ai", "x.jpg", "x.eps"}, "y", std::nullopt,
                   "Failed to rename {path}/x.jpg: No such file or directory",
                   {{"x.ai", "1"}, {"x.eps", "2"}}},
        RenameCase{"SpacesOnlyNameRefused",
                   {{"a.jpg", "a"}},
                   {"a.jpg"}, " \t\u2003 ", std::nullopt, "Filename cannot be empty",
                   {{"a.jpg", "a"}}}),
    [](const auto& info) { return std::string(info.param.label); });

// A link at the new name is another directory entry even when it leads to the file itself;
// renaming over it would silently drop the link (or, for a hard link, do nothing at all).
TEST(RenameAssetFilesCommand, LinkAtNewNameIsNotReplaced) {
  // Runs once with a symbolic link and once with a hard link at b.jpg. Both lead to a.jpg itself,
  // yet both must be refused.
  for (const bool symbolic : {true, false}) {
    ScratchFolder folder;
    write_file(folder.path() / "a.jpg", "mine");
    if (symbolic) fs::create_symlink("a.jpg", folder.path() / "b.jpg");
    else fs::create_hard_link(folder.path() / "a.jpg", folder.path() / "b.jpg");
    // folder / "a.jpg" is built inside the braces, so the call gets a one-element list.
    const auto answer = rename_asset_files({folder / "a.jpg"}, "b");
    EXPECT_EQ(answer, std::unexpected("Failed to rename " + (folder / "a.jpg").string() + ": File exists")) << symbolic;
    // The link at b.jpg is still there and of the same kind: a symlink stays a symlink, and a hard
    // link is still a plain file.
    EXPECT_EQ(fs::is_symlink(folder.path() / "b.jpg"), symbolic);
    EXPECT_EQ(read_file(folder.path() / "a.jpg"), "mine");
  }
}

// Whatever holds the new name of one file of the group (a file, a folder, a link, even one that
// leads nowhere, a second hard link of another file) stays, and no file of the group moves.
enum class Holder { file, folder, symbolic_link, dangling_link, hard_link };

struct TakenNameCase {
  const char* label;
  // Which kind of entry occupies other.jpg, the new name of badge.jpg only.
  Holder holder;
};

void PrintTo(const TakenNameCase& c, std::ostream* os) { *os << c.label; }

class GroupOntoATakenName : public ::testing::TestWithParam<TakenNameCase> {};

TEST_P(GroupOntoATakenName, RenamesNoFileOfTheGroup) {
  ScratchFolder folder;
  write_file(folder / "badge.ai", "vector");
  write_file(folder / "badge.jpg", "picture");
  write_file(folder / "elsewhere.txt", "kept");
  // other.ai stays free, so the test also shows that badge.ai, whose new name is free, does not
  // move either.
  const fs::path taken = folder / "other.jpg";
  switch (GetParam().holder) {
    case Holder::file: write_file(taken, "theirs"); break;
    case Holder::folder: fs::create_directory(taken); break;
    case Holder::symbolic_link: fs::create_symlink("elsewhere.txt", taken); break;
    case Holder::dangling_link: fs::create_symlink("nothing-there", taken); break;
    case Holder::hard_link: fs::create_hard_link(folder / "elsewhere.txt", taken); break;
  }
  // symlink_status does not follow links, so a dangling link reports a symlink instead of
  // not_found, and the kind can be compared afterwards.
  const auto status_before = fs::symlink_status(taken).type();

  const auto answer = rename_asset_files({folder / "badge.ai", folder / "badge.jpg"}, "other");

  // The error names badge.jpg, the file whose new name is taken, even though badge.ai is listed
  // first.
  EXPECT_EQ(answer, std::unexpected("Failed to rename " + (folder / "badge.jpg").string() + ": File exists"));
  EXPECT_EQ(read_file(folder / "badge.ai"), "vector");
  EXPECT_EQ(read_file(folder / "badge.jpg"), "picture");
  // Wrapping symlink_status in exists catches even a dangling link left at other.ai.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "other.ai")));
  EXPECT_EQ(fs::symlink_status(taken).type(), status_before);
  EXPECT_EQ(read_file(folder / "elsewhere.txt"), "kept");
  // Only a plain file at the taken name has content of its own to compare. The links and the hard
  // link lead to elsewhere.txt, which was checked just above.
  if (GetParam().holder == Holder::file) {
    EXPECT_EQ(read_file(taken), "theirs");
  }
}

INSTANTIATE_TEST_SUITE_P(Holders, GroupOntoATakenName,
                         ::testing::Values(TakenNameCase{"File", Holder::file}, TakenNameCase{"Folder", Holder::folder},
                                           TakenNameCase{"SymbolicLink", Holder::symbolic_link},
                                           TakenNameCase{"DanglingLink", Holder::dangling_link},
                                           TakenNameCase{"HardLink", Holder::hard_link}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------
// What the world does between the check and the moves: before a given move (counted from 0 over
// the moves and then the moves back) a name is taken by someone else, or the move fails. Each
// case runs with both ways of moving without replacing.
struct Interference {
  // The number of the call to the mover this interference waits for. Every call counts, failed
  // ones included, and the moves back go on from where the forward moves stopped.
  int before_move;
  const char* occupy = nullptr;    // a file made at this name just before the move
  const char* fail_with = nullptr;  // the move fails with this text, moving nothing
};

struct MoveBackCase {
  const char* label;
  std::vector<Interference> interferences;
  std::string error;  // "{path}" stands for the scratch folder
  // The exact folder listing afterwards, the intruding files included.
  std::map<std::string, std::string> folder_after;
};

// A printable label for a MoveFile, so each case runs once with move_without_replacing and once
// with move_by_link.
struct Mover {
  const char* label;
  MoveFile move;
};

void PrintTo(const MoveBackCase& c, std::ostream* os) { *os << c.label; }
void PrintTo(const Mover& m, std::ostream* os) { *os << m.label; }

// Combine yields every MoveBackCase with every Mover, so there are six runs.
class RenameWithInterference : public ::testing::TestWithParam<std::tuple<MoveBackCase, Mover>> {};

TEST_P(RenameWithInterference, MovedFilesTakeTheirNamesBackAndNothingIsLost) {
  const auto& [c, mover] = GetParam();
  ScratchFolder folder;
  write_file(folder / "a.ai", "vector");
  write_file(folder / "a.jpg", "picture");
  write_file(folder / "a.png", "raster");
  // Shared by reference with the lambda below; it counts each call to the mover, whether or not
  // that call moves anything.
  int moves = 0;
  // Before call number `move`, each listed interference is applied. occupy writes a file and still
  // calls the real mover, which then finds its target taken. fail_with returns at once without
  // calling the mover, so that call moves nothing.
  const MoveFile interfering = [&](const std::string& from, const std::string& to) -> std::expected<void, std::string> {
    const int move = moves++;
    for (const auto& interference : c.interferences) {
      if (interference.before_move != move) continue;
      if (interference.occupy) write_file(folder / interference.occupy, "someone else's");
      if (interference.fail_with) return std::unexpected(std::string(interference.fail_with));
    }
    return mover.move(from, to);
  };

  // a.ai, a.jpg and a.png are moves 0, 1 and 2 when every earlier one succeeds; any moves back are
  // counted from there on.
  const auto answer = rename_asset_files({folder / "a.ai", folder / "a.jpg", folder / "a.png"}, "b", interfering);

  // Every case ends in failure, and the whole text, back-move report included, is compared
  // exactly.
  EXPECT_EQ(answer, std::unexpected(replace_all(c.error, "{path}", folder.str())));
  EXPECT_EQ(folder_contents(folder.path()), c.folder_after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RenameWithInterference,
    ::testing::Combine(
        ::testing::Values(
            MoveBackCase{"NameTakenAfterTheCheck",
                         {{1, "b.jpg"}},
                         "Failed to rename {path}/a.jpg: File exists",
                         {{"a.ai", "vector"}, {"a.jpg", "picture"}, {"a.png", "raster"}, {"b.jpg", "someone else's"}}},
            MoveBackCase{"LastMoveFails",
                         {{2, nullptr, "Device or resource busy"}},
                         "Failed to rename {path}/a.png: Device or resource busy",
                         {{"a.ai", "vector"}, {"a.jpg", "picture"}, {"a.png", "raster"}}},
            // The third move fails, a.jpg goes back (move 3), a.ai cannot (move 4): it keeps
            // the new name, and the answer says where it is.
            MoveBackCase{"MoveBackFailsToo",
                         {{2, "b.png"}, {4, "a.ai"}},
                         "Failed to rename {path}/a.png: File exists; {path}/a.ai could not take back its name and "
                         "is now {path}/b.ai: File exists",
                         {{"a.ai", "someone else's"}, {"b.ai", "vector"}, {"a.jpg", "picture"}, {"a.png", "raster"},
                          {"b.png", "someone else's"}}}),
        ::testing::Values(Mover{"Rename", move_without_replacing}, Mover{"Link", move_by_link})),
    [](const auto& info) {
      // For example "LastMoveFails_Link"; googletest allows only letters, digits and underscores
      // in these names.
      return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param).label;
    });

// ---------------------------------------------------------------------------------------------
// The rename runs on the window's thread, so it must never wait for a metadata write. Another
// thread holds the writes' turn on a file; the rename must be answered while the turn is still
// held. The holder lets go after a minute at the latest, so a rename that waits fails the test
// (it returns after the turn ended) instead of hanging it.
class TurnHeldElsewhere {
 public:
  // The constructor returns only after the holder thread has the turn, so the rename under test
  // starts while the turn is held.
  explicit TurnHeldElsewhere(const std::string& real_path) {
    std::future<void> taken = taken_.get_future();
    holder_ = std::thread([this, real_path] {
      // The turn lives in the thread's lambda, so it stays held until the lambda returns, which is
      // after ended_ is set.
      const platform::FileTurn turn = platform::wait_for_turn_on_file(real_path);
      taken_.set_value();
      std::unique_lock guard(lock_);
      // The predicate covers both a spurious wakeup and a notify sent before the wait began.
      // Without a notify, the wait ends after one minute anyway.
      let_go_.wait_for(guard, std::chrono::minutes(1), [this] { return told_to_let_go_; });
      ended_ = true;
    });
    // Blocks until set_value above has run.
    taken.wait();
  }
  // The flag is set under the lock before notify_all, so the holder cannot miss it. join keeps the
  // thread from touching `this` after the members are destroyed.
  ~TurnHeldElsewhere() {
    {
      std::lock_guard guard(lock_);
      told_to_let_go_ = true;
    }
    let_go_.notify_all();
    holder_.join();
  }
  // False once the holder got past its wait, which, before the destructor runs, happens only when
  // the minute has passed.
  bool still_held() {
    std::lock_guard guard(lock_);
    return !ended_;
  }

 private:
  std::mutex lock_;
  std::condition_variable let_go_;
  // Both flags are guarded by lock_. told_to_let_go_ is written only by the destructor, and ended_
  // only by the holder thread.
  bool told_to_let_go_ = false, ended_ = false;
  // Set once by the holder after it takes the turn; the constructor waits on its future.
  std::promise<void> taken_;
  std::thread holder_;
};

struct HeldTurnCase {
  const char* label;
  const char* held;  // the file whose turn is held, under the scratch folder
  // Whether the rename must refuse the whole group because of the held turn.
  bool refused;
};

void PrintTo(const HeldTurnCase& c, std::ostream* os) { *os << c.label; }

class RenameWhileAFileIsWritten : public ::testing::TestWithParam<HeldTurnCase> {};

TEST_P(RenameWhileAFileIsWritten, AnswersAtOnceAndRenamesAllOrNothing) {
  const HeldTurnCase& c = GetParam();
  ScratchFolder folder;
  write_file(folder / "badge.ai", "vector");
  write_file(folder / "store" / "badge.jpg", "picture");
  // The group lists this link. The file it leads to lives in store/, outside the group's folder.
  fs::create_symlink("store/badge.jpg", folder / "badge.jpg");  // a link the group lists
  write_file(folder / "badge.png", "raster");
  write_file(folder / "other.jpg", "other");
  // The link comes last, so a refusal found on badge.png happens before the link would move.
  const std::vector<std::string> group{folder / "badge.ai", folder / "badge.png", folder / "badge.jpg"};

  std::expected<std::vector<std::string>, std::string> answer;
  bool answered_while_held = false;
  {
    // The turn is held only within this block; leaving it runs the destructor, which releases the
    // turn and joins the thread.
    TurnHeldElsewhere turn((folder / c.held).string());
    answer = rename_asset_files(group, "sunset");
    // Read right after the rename returns. A rename that waited for the turn could only have
    // returned after the holder's minute, when ended_ is already true.
    answered_while_held = turn.still_held();
  }
  EXPECT_TRUE(answered_while_held) << "the rename waited for the turn";
  if (c.refused) {
    EXPECT_EQ(answer, std::unexpected("Failed to rename " + (folder / c.held).string() +
                                      ": metadata is being written to this file; try again once writing has finished"));
    // The file behind the link is untouched, and nothing new appeared in store/.
    EXPECT_EQ(folder_contents(folder.path() / "store"), (std::map<std::string, std::string>{{"badge.jpg", "picture"}}));
    EXPECT_EQ(read_file(folder / "badge.ai"), "vector");
    EXPECT_EQ(read_file(folder / "badge.png"), "raster");
    EXPECT_TRUE(fs::is_symlink(folder / "badge.jpg"));
    // symlink_status also catches a link moved to sunset.ai.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "sunset.ai")));
    // Once the write is done, the same rename goes through.
    answer = rename_asset_files(group, "sunset");
  }
  // In refused cases this checks the retry made after the turn was released; otherwise it checks
  // the first answer.
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(read_file(folder / "sunset.ai"), "vector");
  EXPECT_EQ(read_file(folder / "sunset.png"), "raster");
  // The link itself takes the new name, while its target keeps its place under store/.
  EXPECT_TRUE(fs::is_symlink(folder / "sunset.jpg"));
  EXPECT_EQ(read_file(folder / "other.jpg"), "other");
}

// Only the held file that is itself listed in the group is refused. Holding the link's target or
// an unrelated file lets the rename through.
INSTANTIATE_TEST_SUITE_P(
    Turns, RenameWhileAFileIsWritten,
    ::testing::Values(HeldTurnCase{"FileOfTheGroup", "badge.png", true},
                      // Renaming the link leaves the file it leads to, and the write on it, alone.
                      HeldTurnCase{"FileALinkOfTheGroupLeadsTo", "store/badge.jpg", false},
                      HeldTurnCase{"FileOutsideTheGroup", "other.jpg", false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RenameAssetFilesCommand, AnswersJsonListOfPaths) {
  ScratchFolder folder;
  write_file(folder.path() / "Лиса 1.jpg", "x");
  // The double quotes in the new name are replaced by underscores, so "Fox \"2\"" gives "Fox
  // _2_.jpg". The old name is Cyrillic, to pass non-ASCII through the JSON layer.
  const auto answer = testing_support::call_command("rename_asset_files", {{"filePaths", {folder / "Лиса 1.jpg"}}, {"newBaseName", "Fox \"2\""}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // The command answers a JSON array of the new paths.
  EXPECT_EQ(nlohmann::json::parse(*answer), nlohmann::json::array({folder / "Fox _2_.jpg"}));
  // The empty-name error comes back as the command's error text unchanged.
  EXPECT_EQ(testing_support::call_command("rename_asset_files", {{"filePaths", {folder / "Fox _2_.jpg"}}, {"newBaseName", ""}}), std::unexpected(std::string("Filename cannot be empty")));
}

// ---------------------------------------------------------------------------------------------
struct CsvCase {
  const char* label;
  bool folder_exists;
  // Written at target_name before the call, so a replacement of an earlier sheet can be checked.
  std::optional<std::string> existing;    // content already at the target name
  // Passed on as the name to use; when none, the sheet is saved as adobe_stock_metadata.csv.
  std::optional<std::string> file_name;
  std::optional<std::string> written_as;  // the name the sheet lands under; none: the call fails
  std::string error;                      // the exact error text, or its start when it ends in ": "
};

void PrintTo(const CsvCase& c, std::ostream* os) { *os << c.label; }

class ExportCsvFile : public ::testing::TestWithParam<CsvCase> {};

TEST_P(ExportCsvFile, SavesSheetIntoFolder) {
  const CsvCase& c = GetParam();
  ScratchFolder scratch;
  const fs::path folder = scratch.path() / "assets";
  if (c.folder_exists) fs::create_directory(folder);
  // Where `existing` is laid out: the expected name when the call must succeed, or else the given
  // or default name. For ReplacesEarlierSheet, 5000 x's are written to adobe_stock_metadata.csv
  // first.
  const std::string target_name = c.written_as.value_or(c.file_name.value_or("adobe_stock_metadata.csv"));
  if (c.existing) write_file(folder / target_name, *c.existing);
  // Mixes CRLF and LF, non-ASCII text and quoted commas, so any change to the bytes on the way
  // shows up.
  const std::string sheet = "Filename,Title,Keywords\r\n\"Лиса.jpg\",\"café — “Лиса”\",\"a, b\"\n";

  const auto answer = export_csv_file(folder.string(), sheet, c.file_name);
  if (c.written_as) {
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, (folder / *c.written_as).string());
    EXPECT_EQ(read_file(folder / *c.written_as), sheet);  // bytes as received, no BOM, line ends kept
  } else {
    ASSERT_FALSE(answer.has_value());
    if (c.error.ends_with(": ")) EXPECT_TRUE(answer.error().starts_with(c.error)) << answer.error();
    else EXPECT_EQ(answer.error(), c.error);
  }
  // Nothing besides the sheet (and what the case laid out) appears anywhere in the scratch tree.
  size_t files = 0;
  // Counts regular files in the whole tree, so a leftover temporary file or a sheet written
  // elsewhere, for example by "../outside.csv", makes the count wrong.
  for (const auto& entry : fs::recursive_directory_iterator(scratch.path())) files += entry.is_regular_file();
  EXPECT_EQ(files, (c.written_as || c.existing) ? 1u : 0u);
}

// An empty name leaves the folder itself as the target and fails with the system's "Is a
// directory". Any name holding a slash is refused, relative or absolute, and so are "." and "..".
// A missing folder fails before any write.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExportCsvFile,
    ::testing::Values(
        CsvCase{"DefaultName", true, std::nullopt, std::nullopt, "adobe_stock_metadata.csv", ""},
        CsvCase{"GivenName", true, std::nullopt, "sheet 2 — Лиса.csv", "sheet 2 — Лиса.csv", ""},
        CsvCase{"ReplacesEarlierSheet", true, std::string(5000, 'x'), std::nullopt, "adobe_stock_metadata.csv", ""},
        CsvCase{"MissingFolder", false, std::nullopt, std::nullopt, std::nullopt, "Target directory does not exist"},
        CsvCase{"EmptyNameTargetsFolderItself", true, std::nullopt, "", std::nullopt,
                "Failed to write CSV file: Is a directory"},
        CsvCase{"NameWithSeparatorRefused", true, std::nullopt, "../outside.csv", std::nullopt,
                "Failed to write CSV file: the file name \"../outside.csv\" contains a path separator"},
        CsvCase{"NameIntoSubfolderRefused", true, std::nullopt, "sub/x.csv", std::nullopt,
                "Failed to write CSV file: the file name \"sub/x.csv\" contains a path separator"},
        CsvCase{"AbsoluteNameRefused", true, std::nullopt, "/tmp/x.csv", std::nullopt,
                "Failed to write CSV file: the file name \"/tmp/x.csv\" contains a path separator"},
        CsvCase{"DotRefused", true, std::nullopt, ".", std::nullopt,
                "Failed to write CSV file: the file name \".\" names a folder, not a file"},
        CsvCase{"DotDotRefused", true, std::nullopt, "..", std::nullopt,
                "Failed to write CSV file: the file name \"..\" names a folder, not a file"}),
    [](const auto& info) { return std::string(info.param.label); });

// The path exists, so the existence check passes; only the write then fails, with ENOTDIR, and
// plain.txt is left as it was.
TEST(ExportCsvFileCommand, FolderPathNamingAFilePassesExistenceButFailsToWrite) {
  ScratchFolder scratch;
  write_file(scratch.path() / "plain.txt", "x");
  const auto answer = testing_support::call_command("export_csv_file", {{"folderPath", scratch / "plain.txt"}, {"csvContent", "a,b\n"}});
  EXPECT_EQ(answer, std::unexpected(std::string("Failed to write CSV file: Not a directory")));
  EXPECT_EQ(read_file(scratch.path() / "plain.txt"), "x");
}

// A write that fails part of the way (a full disk, here a file-size limit) must not cost the
// sheet saved earlier under that name.
TEST(ExportCsvFileCommand, FailedWriteKeepsTheEarlierSheetWhole) {
  ScratchFolder scratch;
  const std::string earlier = "Filename,Title\nold.jpg,Old\n";
  write_file(scratch.path() / "adobe_stock_metadata.csv", earlier);
  std::expected<std::string, std::string> answer;
  {
    // The 4096-byte limit applies only inside this block, so the checks below can read files
    // normally.
    FileSizeLimit limit(4096);
    // 64 KiB is sixteen times the limit, so the write fails part of the way through.
    answer = export_csv_file(scratch.path().string(), std::string(64 * 1024, 'x'), std::nullopt);
  }
  EXPECT_EQ(answer, std::unexpected(std::string("Failed to write CSV file: File too large")));
  EXPECT_EQ(read_file(scratch.path() / "adobe_stock_metadata.csv"), earlier);
  // No partial temporary file stays behind next to the sheet.
  EXPECT_EQ(scratch.entries(), std::vector<std::string>{"adobe_stock_metadata.csv"});
}

// A named pipe under the sheet's name would hold the write until a reader comes; it is refused
// at once and stays. It runs in a child so that a block fails the test.
TEST(ExportCsvFileCommand, NamedPipeAtTheSheetNameIsRefusedWithoutWaiting) {
  ScratchFolder scratch;
  const fs::path pipe = scratch.path() / "sheet.csv";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
  // The export runs in a forked child. If it blocked on the pipe, the child would be killed at the
  // deadline and `reported` would be empty, failing the comparison below instead of hanging the
  // run.
  const auto reported = testing_support::run_in_child([&] {
    const auto answer = export_csv_file(scratch.path().string(), "a,b\n", std::string("sheet.csv"));
    // Success is reported with a prefix, so it can never equal the expected error text.
    return answer ? "written to " + *answer : answer.error();
  });
  EXPECT_EQ(reported, "Failed to write CSV file: Not a regular file");
  // The named pipe is still a FIFO, so it was not replaced or removed.
  EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);
  EXPECT_EQ(scratch.entries(), std::vector<std::string>{"sheet.csv"});
}

TEST(ExportCsvFileCommand, FolderWithAnInvalidUtf8NameTakesTheSheetByItsLossyPath) {
  ScratchFolder scratch;
  fs::create_directories(scratch.path() / "caf\xE9");
  // The folder's name holds a byte that is not valid UTF-8. The caller sends that byte as U+FFFD
  // (EF BF BD), as a lossy conversion would.
  const std::string lossy = scratch.str() + "/caf\xEF\xBF\xBD";
  // The returned path is the lossy one exactly as given, while the file lands in the real folder.
  EXPECT_EQ(export_csv_file(lossy, "a\n", "sheet.csv"), lossy + "/sheet.csv");
  EXPECT_EQ(read_file(scratch.path() / "caf\xE9" / "sheet.csv"), "a\n");
  // No second folder was created under the lossy spelling.
  EXPECT_FALSE(fs::exists(lossy));
}

TEST(ExportCsvFileCommand, AnswersJsonTextOfWrittenPath) {
  ScratchFolder scratch;
  // The trailing slash on folderPath must not double up in the answer, which equals scratch /
  // "adobe_stock_metadata.csv".
  const auto answer = testing_support::call_command("export_csv_file", {{"folderPath", scratch.path().string() + "/"}, {"csvContent", "a\n"}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // The command answers a single JSON string holding the written path.
  EXPECT_EQ(nlohmann::json::parse(*answer), (scratch / "adobe_stock_metadata.csv").string());
}

}  // namespace
}  // namespace tovrin::commands
