// Subfolder listing and the case-insensitive name order of the catalogue's listings.

#include "catalogue_fixtures.hpp"
#include "command_call.hpp"
#include "catalogue/folders.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

using namespace catalogue_fixtures;
using tovrin::commands::compare_names_ci;
using tovrin::commands::FolderEntry;
using tovrin::commands::get_subfolders;
using tovrin::commands::sort_folder_entries_by_name;
using ::testing::ElementsAre;

// a_before_b and b_before_a give compare_names_ci's answer in each direction, so both false means
// the two names rank as equal.
struct OrderCase {
  std::string name;
  std::string a;
  std::string b;
  bool a_before_b;
  bool b_before_a;
};
// Lets gtest show the case name when a parameter is printed.
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }
class NameOrder : public ::testing::TestWithParam<OrderCase> {};

// compare_names_ci works as a strict less-than, so each pair is checked in both orders.
TEST_P(NameOrder, ComparesFullLowerCaseFormsByCodePoint) {
  EXPECT_EQ(compare_names_ci(GetParam().a, GetParam().b), GetParam().a_before_b);
  EXPECT_EQ(compare_names_ci(GetParam().b, GetParam().a), GetParam().b_before_a);
}

// Names are compared by their full lower-case forms, in code-point order: "photo" against "Photo2"
// becomes "photo" against "photo2", and the shorter prefix ranks first.
INSTANTIATE_TEST_SUITE_P(
    Names, NameOrder,
    ::testing::Values(
        OrderCase{"CaseIgnored", "Alpha", "alpha", false, false},
        OrderCase{"Letters", "a", "B", true, false},
        OrderCase{"PrefixFirst", "photo", "Photo2", true, false},
        OrderCase{"EmptyFirst", "", "a", true, false},
        // Byte order of UTF-8 is code-point order: é (U+00E9) after z, not before it as signed bytes would sort.
        OrderCase{"NonAsciiAfterAscii", "\xC3\xA9t\xC3\xA9", "zoo", false, true},
        // U+FF41 before U+1F600 in code points, although UTF-16 would sort the astral one first.
        OrderCase{"CodePointNotUtf16Order", "\xEF\xBC\xA1", "\xF0\x9F\x98\x80", true, false},
        // Final sigma: ΟΔΟΣ lower-cases to οδος with ς (U+03C2), which sorts before σ (U+03C3).
        OrderCase{"FinalSigmaIsEqualToItsLowerForm", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82",
                  false, false},
        OrderCase{"FinalSigmaBeforeMedialSigma", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83",
                  true, false},
        // İ (U+0130) has the full lower-case form i + U+0307, so plain "i" is its prefix.
        OrderCase{"FullMappingOfDottedCapitalI", "i", "\xC4\xB0", true, false},
        OrderCase{"DottedCapitalIEqualsItsFullLowerForm", "\xC4\xB0", "i\xCC\x87", false, false}));

TEST(NameOrder, SortIsStable) {
  std::vector<FolderEntry> entries{{"beta", "/beta", false}, {"Alpha", "/Alpha", false}, {"alpha", "/alpha", true}};
  // "Alpha" and "alpha" compare equal, so a stable sort keeps them in input order while "beta"
  // moves behind them.
  sort_folder_entries_by_name(entries);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  EXPECT_THAT(names, ElementsAre("Alpha", "alpha", "beta"));

  // "a" is a prefix of the others and goes first; the three names that fold to "alpha" are equal
  // and must keep the input order /1, /2, /3.
  std::vector<FolderEntry> reversed{{"alpha", "/1", false}, {"ALPHA", "/2", false}, {"Alpha", "/3", false}, {"a", "/4", false}};
  sort_folder_entries_by_name(reversed);
  std::vector<std::string> paths;
  for (const auto& e : reversed) paths.push_back(e.path);
  EXPECT_THAT(paths, ElementsAre("/4", "/1", "/2", "/3"));
}

class Subfolders : public ::testing::Test {
 protected:
  // Each test gets a fresh scratch folder of its own as root.
  ScratchFolder root;
  void mkdir(std::string_view relative) { std::filesystem::create_directories(root / relative); }
  std::vector<FolderEntry> list(const std::string& path) {
    // A failed listing is reported as a test failure and replaced by an empty vector, so the
    // caller can go on checking.
    auto entries = get_subfolders(path);
    EXPECT_TRUE(entries.has_value()) << path;
    return entries.value_or(std::vector<FolderEntry>{});
  }
};

// Only names starting with '.' or '$' are hidden; a hidden subfolder still gives its parent
// children (only-cache), a folder holding only files has none (only-files), the file file.txt is
// not listed, and the folder pics.jpg is listed despite its extension.
TEST_F(Subfolders, HiddenByLeadingDotOrDollarOnlyAndChildrenDetected) {
  mkdir("$Recycle.Bin");
  mkdir(".git/objects");
  mkdir("Hidden attribute means nothing here");
  mkdir("only-cache/.cache");
  mkdir("only-files");
  write_file(root / "only-files" / "a.jpg", "x");
  mkdir("deep/child/grandchild");
  write_file(root / "file.txt", "x");
  mkdir("pics.jpg");

  const auto entries = list(root.str());
  std::vector<std::tuple<std::string, std::string, bool>> seen;
  for (const auto& e : entries) seen.emplace_back(e.name, e.path, e.has_children);
  // Each entry path is the listed path joined to the name by one '/'.
  const std::string base = root.str() + "/";
  // The expected order is case-insensitive, so "Hidden attribute…" falls between "deep" and
  // "only-cache".
  EXPECT_THAT(seen, ElementsAre(std::tuple{"deep", base + "deep", true},
                                std::tuple{"Hidden attribute means nothing here",
                                           base + "Hidden attribute means nothing here", false},
                                std::tuple{"only-cache", base + "only-cache", true},
                                std::tuple{"only-files", base + "only-files", false},
                                std::tuple{"pics.jpg", base + "pics.jpg", false}));
}

TEST_F(Subfolders, FolderWithAnInvalidUtf8NameIsListedFromItsLossyPath) {
  // 0xFF and 0xFE make names that are not UTF-8, which the listing reports with U+FFFD in their
  // place.
  mkdir("d\xFF/inner\xFE/deeper");
  const std::string lossy = root.str() + "/d\xEF\xBF\xBD";
  // The lossy path is what the listing would hand out, and listing it must still reach the real
  // folder d\xFF and find inner.
  const auto entries = list(lossy);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "inner\xEF\xBF\xBD");
  EXPECT_EQ(entries[0].path, lossy + "/inner\xEF\xBF\xBD");
  EXPECT_TRUE(entries[0].has_children);
  // One level further down, through two lossy names.
  const auto deeper = list(entries[0].path);
  ASSERT_EQ(deeper.size(), 1u);
  EXPECT_EQ(deeper[0].path, entries[0].path + "/deeper");
  // A lossy path with no folder behind it gives NOT_A_DIRECTORY_ERROR rather than an empty list.
  EXPECT_EQ(get_subfolders(root.str() + "/nothing\xEF\xBF\xBD"), std::unexpected(std::string(tovrin::commands::NOT_A_DIRECTORY_ERROR)));
}

TEST_F(Subfolders, LinksAreFollowed) {
  mkdir("real/inner");
  mkdir("elsewhere/sub");
  write_file(root / "file", "x");
  std::filesystem::create_directory_symlink(root / "elsewhere", root / "real" / "link-to-dir");
  std::filesystem::create_symlink(root / "file", root / "real" / "link-to-file");
  std::filesystem::create_symlink(root / "nothing", root / "real" / "dangling");
  std::filesystem::create_directory_symlink(root / "real", root / "real-link");

  // real-link points at real, so the whole listing goes through a link; link-to-dir counts as a
  // subfolder, while link-to-file and the dangling link are left out.
  const auto entries = list((root / "real-link").string());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "inner");
  EXPECT_FALSE(entries[0].has_children);
  EXPECT_EQ(entries[1].name, "link-to-dir");
  EXPECT_TRUE(entries[1].has_children);
  // The path keeps the link names as given, not the resolved target.
  EXPECT_EQ(entries[1].path, (root / "real-link" / "link-to-dir").string());

  // A folder whose only child is a link to a folder has children.
  mkdir("holder");
  std::filesystem::create_directory_symlink(root / "elsewhere", root / "holder" / "l");
  const auto top = list(root.str());
  // The top listing also holds real, real-link and elsewhere, so holder is looked up by name
  // rather than by position.
  const auto holder = std::find_if(top.begin(), top.end(), [](const FolderEntry& e) { return e.name == "holder"; });
  ASSERT_NE(holder, top.end());
  EXPECT_TRUE(holder->has_children);
}

TEST_F(Subfolders, TrailingSlashIsNotDoubled) {
  mkdir("a");
  // The path is passed with a trailing slash; the entry path below must still hold a single '/'.
  const auto entries = list(root.str() + "/");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, root.str() + "/a");
}

TEST_F(Subfolders, InvalidUtf8NamesBecomeLossyText) {
  mkdir("bad\xFFname");
  const auto entries = list(root.str());
  ASSERT_EQ(entries.size(), 1u);
  // The name is reported as lossy UTF-8, and the path is built from that lossy name.
  EXPECT_EQ(entries[0].name, "bad\xEF\xBF\xBDname");
  EXPECT_EQ(entries[0].path, root.str() + "/bad\xEF\xBF\xBDname");
  // The answer is valid JSON even so.
  EXPECT_NO_THROW(nlohmann::json::parse(tovrin::testing_support::call_command("get_subfolders", {{"path", root.str()}}).value()));
}

// Root lists any folder whatever its mode, so the listing runs in a child that has given up root
// for the unprivileged "nobody" account; the fixture is left open to it except for "locked".
void list_without_privileges(const std::string& path) {
  // Only a root run has to give up privileges; an ordinary user already cannot open "locked".
  if (::geteuid() == 0) {
    constexpr uid_t NOBODY = 65534;
    // Supplementary groups and the group are dropped before the user, because once the user is no
    // longer root the process can no longer change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(NOBODY, NOBODY, NOBODY) != 0 ||
        ::setresuid(NOBODY, NOBODY, NOBODY) != 0) {
      std::fprintf(stderr, "could not drop privileges\n");
      // _Exit ends the child at once without running destructors or atexit handlers, so its exit
      // code and stderr are the only results the parent sees.
      std::_Exit(2);
    }
  }
  const auto entries = get_subfolders(path);
  if (!entries) {
    std::fprintf(stderr, "error: %s\n", entries.error().c_str());
    // Exit code 3 marks a failed listing, so EXPECT_EXIT with code 0 fails with the error text on
    // stderr.
    std::_Exit(3);
  }
  // Prints "name:1" or "name:0" per entry, then "end", for the regex in
  // SubfolderThatCannotBeListedHasNoChildren to match.
  for (const FolderEntry& e : *entries) std::fprintf(stderr, "%s:%d ", e.name.c_str(), e.has_children ? 1 : 0);
  std::fprintf(stderr, "end\n");
  std::_Exit(0);
}

TEST_F(Subfolders, SubfolderThatCannotBeListedHasNoChildren) {
  mkdir("locked/inner");
  mkdir("open/inner");
  using std::filesystem::perms;
  const perms readable = perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                         perms::others_exec;
  // The scratch root and open get read and search rights for others, so the unprivileged child can
  // list them.
  std::filesystem::permissions(root.path(), readable);
  std::filesystem::permissions(root / "open", readable);
  // With no permission bits, the child cannot open locked, yet locked must still be listed, only
  // without children.
  std::filesystem::permissions(root / "locked", perms::none);
  // EXPECT_EXIT runs the listing in a child process, so giving up privileges there leaves the rest
  // of the test run unchanged.
  EXPECT_EXIT(list_without_privileges(root.str()), ::testing::ExitedWithCode(0), "^locked:0 open:1 end\n$");
  // While locked keeps no permission bits, locked/inner stays out of the owner's reach and cannot
  // be deleted.
  std::filesystem::permissions(root / "locked", perms::owner_all);
}

TEST_F(Subfolders, ErrorsAndEmptyAnswers) {
  write_file(root / "file.txt", "x");
  // A regular file, a missing path and the empty string all give the same error text.
  for (const std::string& path : {(root / "file.txt").string(), (root / "missing").string(), std::string()}) {
    const auto answer = tovrin::testing_support::call_command("get_subfolders", {{"path", path}});
    ASSERT_FALSE(answer.has_value()) << path;
    EXPECT_EQ(answer.error(), "Path does not exist or is not a directory");
  }
  mkdir("empty");
  // An empty folder is a success with the text "[]", not an error.
  EXPECT_EQ(tovrin::testing_support::call_command("get_subfolders", {{"path", (root / "empty").string()}}).value(), "[]");
}

TEST_F(Subfolders, AnswerTextHasMembersInOrder) {
  // The '/' makes "Q \"quoted\"\\x" a folder holding y, which is why has_children is true.
  mkdir("Q \"quoted\"\\x/y");
  // The quote and backslash must come out JSON-escaped, with the members in the order name, path,
  // has_children.
  EXPECT_EQ(tovrin::testing_support::call_command("get_subfolders", {{"path", root.str()}}).value(),
            "[{\"name\":\"Q \\\"quoted\\\"\\\\x\",\"path\":\"" + root.str() +
                "/Q \\\"quoted\\\"\\\\x\",\"has_children\":true}]");
}

}  // namespace
