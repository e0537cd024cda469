// Renaming an asset group's files and saving the CSV sheet, on real scratch folders.

#include "command_call.hpp"
#include "embedding/rename_csv.hpp"
#include "embedding_child_process.hpp"
#include "embedding_test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <sys/stat.h>

namespace tovrin::commands {
namespace {

using testing_support::FileSizeLimit;
using testing_support::read_file;
using testing_support::ScratchFolder;
using testing_support::write_file;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
struct SanitiseCase {
  const char* typed;
  const char* expected;
};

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
  std::optional<std::vector<std::string>> answer;  // none: the call fails
  std::string error_prefix;                         // "{path}" stands for the scratch folder
  std::map<std::string, std::string> folder_after;
};

std::map<std::string, std::string> folder_contents(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::directory_iterator(folder))
    contents[entry.path().filename().string()] = read_file(entry.path());
  return contents;
}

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

  const auto answer = rename_asset_files(paths, c.new_base_name);
  if (c.answer) {
    ASSERT_TRUE(answer.has_value()) << answer.error();
    std::vector<std::string> expected;
    for (const auto& name : *c.answer) expected.push_back(folder / name);
    EXPECT_EQ(*answer, expected);
  } else {
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().starts_with(replace_all(c.error_prefix, "{path}", folder.path().string())))
        << answer.error();
  }
  EXPECT_EQ(folder_contents(folder.path()), c.folder_after);
}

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
        RenameCase{"StopsAtFirstFailureKeepingEarlierRenames",
                   {{"x.jpg", "1"}, {"x.png", "2"}, {"x.eps", "3"}, {"y.png", "other"}},
                   {"x.jpg", "x.png", "x.eps"}, "y", std::nullopt, "Failed to rename {path}/x.png: File exists",
                   {{"y.jpg", "1"}, {"x.png", "2"}, {"x.eps", "3"}, {"y.png", "other"}}},
        RenameCase{"MissingFileFails",
                   {{"keep.jpg", "k"}},
                   {"gone.jpg"}, "new", std::nullopt, "Failed to rename {path}/gone.jpg: No such file or directory",
                   {{"keep.jpg", "k"}}},
        RenameCase{"SpacesOnlyNameRefused",
                   {{"a.jpg", "a"}},
                   {"a.jpg"}, " \t\u2003 ", std::nullopt, "Filename cannot be empty",
                   {{"a.jpg", "a"}}}),
    [](const auto& info) { return std::string(info.param.label); });

// A link at the new name is another directory entry even when it leads to the file itself;
// renaming over it would silently drop the link (or, for a hard link, do nothing at all).
TEST(RenameAssetFilesCommand, LinkAtNewNameIsNotReplaced) {
  for (const bool symbolic : {true, false}) {
    ScratchFolder folder;
    write_file(folder.path() / "a.jpg", "mine");
    if (symbolic) fs::create_symlink("a.jpg", folder.path() / "b.jpg");
    else fs::create_hard_link(folder.path() / "a.jpg", folder.path() / "b.jpg");
    const auto answer = rename_asset_files({folder / "a.jpg"}, "b");
    EXPECT_EQ(answer, std::unexpected("Failed to rename " + (folder / "a.jpg").string() + ": File exists")) << symbolic;
    EXPECT_EQ(fs::is_symlink(folder.path() / "b.jpg"), symbolic);
    EXPECT_EQ(read_file(folder.path() / "a.jpg"), "mine");
  }
}

TEST(RenameAssetFilesCommand, AnswersJsonListOfPaths) {
  ScratchFolder folder;
  write_file(folder.path() / "Лиса 1.jpg", "x");
  const auto answer = testing_support::call_command("rename_asset_files", {{"filePaths", {folder / "Лиса 1.jpg"}}, {"newBaseName", "Fox \"2\""}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(nlohmann::json::parse(*answer), nlohmann::json::array({folder / "Fox _2_.jpg"}));
  EXPECT_EQ(testing_support::call_command("rename_asset_files", {{"filePaths", {folder / "Fox _2_.jpg"}}, {"newBaseName", ""}}), std::unexpected(std::string("Filename cannot be empty")));
}

// ---------------------------------------------------------------------------------------------
struct CsvCase {
  const char* label;
  bool folder_exists;
  std::optional<std::string> existing;    // content already at the target name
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
  const std::string target_name = c.written_as.value_or(c.file_name.value_or("adobe_stock_metadata.csv"));
  if (c.existing) write_file(folder / target_name, *c.existing);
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
  for (const auto& entry : fs::recursive_directory_iterator(scratch.path())) files += entry.is_regular_file();
  EXPECT_EQ(files, (c.written_as || c.existing) ? 1u : 0u);
}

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
    FileSizeLimit limit(4096);
    answer = export_csv_file(scratch.path().string(), std::string(64 * 1024, 'x'), std::nullopt);
  }
  EXPECT_EQ(answer, std::unexpected(std::string("Failed to write CSV file: File too large")));
  EXPECT_EQ(read_file(scratch.path() / "adobe_stock_metadata.csv"), earlier);
  EXPECT_EQ(scratch.entries(), std::vector<std::string>{"adobe_stock_metadata.csv"});
}

// A named pipe under the sheet's name would hold the write until a reader comes; it is refused
// at once and stays. It runs in a child so that a block fails the test.
TEST(ExportCsvFileCommand, NamedPipeAtTheSheetNameIsRefusedWithoutWaiting) {
  ScratchFolder scratch;
  const fs::path pipe = scratch.path() / "sheet.csv";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
  const auto reported = testing_support::run_in_child([&] {
    const auto answer = export_csv_file(scratch.path().string(), "a,b\n", std::string("sheet.csv"));
    return answer ? "written to " + *answer : answer.error();
  });
  EXPECT_EQ(reported, "Failed to write CSV file: Not a regular file");
  EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);
  EXPECT_EQ(scratch.entries(), std::vector<std::string>{"sheet.csv"});
}

TEST(ExportCsvFileCommand, FolderWithAnInvalidUtf8NameTakesTheSheetByItsLossyPath) {
  ScratchFolder scratch;
  fs::create_directories(scratch.path() / "caf\xE9");
  const std::string lossy = scratch.str() + "/caf\xEF\xBF\xBD";
  EXPECT_EQ(export_csv_file(lossy, "a\n", "sheet.csv"), lossy + "/sheet.csv");
  EXPECT_EQ(read_file(scratch.path() / "caf\xE9" / "sheet.csv"), "a\n");
  EXPECT_FALSE(fs::exists(lossy));
}

TEST(ExportCsvFileCommand, AnswersJsonTextOfWrittenPath) {
  ScratchFolder scratch;
  const auto answer = testing_support::call_command("export_csv_file", {{"folderPath", scratch.path().string() + "/"}, {"csvContent", "a\n"}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(nlohmann::json::parse(*answer), (scratch / "adobe_stock_metadata.csv").string());
}

}  // namespace
}  // namespace tovrin::commands
