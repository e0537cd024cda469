// Paths as the page sends them to every command that takes one: a path holding a NUL byte names
// no file (the system would see it cut at the NUL, a different path), and a name that is not
// valid UTF-8, which the page only knows in its lossy form, still reaches its file.

#include "catalogue/folders.hpp"
#include "command_call.hpp"
#include "embedding_test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vips/vips.h>

#include <functional>

namespace tovrin::commands {
namespace {

using testing_support::call_command;
using testing_support::read_file;
using testing_support::ScratchFolder;
using testing_support::WorkingFolderSwitch;
using testing_support::SearchPathSwitch;
using testing_support::write_file;
namespace fs = std::filesystem;

std::string with_nul(const std::string& before, const std::string& after) { return before + std::string(1, '\0') + after; }

void make_jpeg(const fs::path& path) {
  static const bool started = VIPS_INIT("path_safety_test") == 0;
  ASSERT_TRUE(started);
  VipsImage* image = nullptr;
  ASSERT_EQ(vips_black(&image, 40, 30, "bands", 3, nullptr), 0);
  ASSERT_EQ(vips_image_write_to_file(image, path.c_str(), nullptr), 0) << vips_error_buffer();
  g_object_unref(image);
}

const std::string kEps = "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Adobe Illustrator(R) 24.0\n%%Title: (Old)\n%%EOF\n";

// One folder with a subfolder, a JPEG, an EPS file, and no ExifTool anywhere to be found, so a
// write can only append its packet.
class PagePaths : public ::testing::Test {
 public:
  ScratchFolder scratch;
  fs::path folder = scratch.path() / "assets";
  std::optional<WorkingFolderSwitch> in_cwd;
  std::optional<SearchPathSwitch> no_exiftool;

  void SetUp() override {
    fs::create_directories(folder / "sub");
    fs::create_directories(scratch.path() / "cwd");
    in_cwd.emplace(scratch.path() / "cwd");
    no_exiftool.emplace((scratch.path() / "cwd").string());
    make_jpeg(folder / "a.jpg");
    write_file(folder / "v.eps", kEps);
  }
  std::string at(const std::string& name) const { return (folder / name).string(); }
};

struct NulCase {
  const char* label;
  // Calls one command with a path cut by a NUL where the part before it names a real file or
  // folder; answers the command's JSON text or "error: " and its error text.
  std::function<std::string(const PagePaths&)> call;
  std::string expected;
};

void PrintTo(const NulCase& c, std::ostream* os) { *os << c.label; }

std::string answer_text(const std::expected<std::string, std::string>& answer) {
  return answer ? *answer : "error: " + answer.error();
}

// Each command as the page calls it.
std::expected<std::string, std::string> get_subfolders(const std::string& path) {
  return call_command("get_subfolders", {{"path", path}});
}
std::expected<std::string, std::string> get_folder_assets(const std::string& path) {
  return call_command("get_folder_assets", {{"folderPath", path}});
}
std::expected<std::string, std::string> get_thumbnail(const std::string& path) {
  return call_command("get_file_thumbnail", {{"filePath", path}});
}
std::expected<std::string, std::string> parse_version(const std::string& path) {
  return call_command("parse_vector_version", {{"filePath", path}});
}
std::expected<std::string, std::string> write_metadata(const std::vector<std::string>& paths) {
  return call_command("write_asset_metadata",
                      {{"filePaths", paths}, {"titleEn", "T"}, {"descEn", "D"}, {"keywordsEn", {"k"}}});
}
std::expected<std::string, std::string> rename_files(const std::vector<std::string>& paths, const std::string& name) {
  return call_command("rename_asset_files", {{"filePaths", paths}, {"newBaseName", name}});
}
std::expected<std::string, std::string> export_csv(const std::string& folder, const std::optional<std::string>& name) {
  nlohmann::json args = {{"folderPath", folder}, {"csvContent", "a,b\n"}};
  if (name) args["fileName"] = *name;
  return call_command("export_csv_file", std::move(args));
}

class NulInPath : public PagePaths, public ::testing::WithParamInterface<NulCase> {};

TEST_P(NulInPath, NamesNothing) {
  const auto& c = GetParam();
  const std::string jpeg_before = read_file(folder / "a.jpg");
  ::testing::internal::CaptureStdout();
  const std::string answer = c.call(*this);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(answer, c.expected);
  // Nothing was written, renamed or created through the part before the NUL.
  EXPECT_EQ(read_file(folder / "a.jpg"), jpeg_before);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.jpg", "sub", "v.eps"}));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, NulInPath,
    ::testing::Values(
        NulCase{"get_subfolders",
                [](const PagePaths& t) { return answer_text(get_subfolders(with_nul(t.folder.string(), "/etc"))); },
                "error: " + std::string(NOT_A_DIRECTORY_ERROR)},
        NulCase{"get_folder_assets",
                [](const PagePaths& t) { return answer_text(get_folder_assets(with_nul(t.folder.string(), "/x"))); },
                "[]"},
        NulCase{"get_file_thumbnail",
                [](const PagePaths& t) { return answer_text(get_thumbnail(with_nul(t.at("a.jpg"), "/b.jpg"))); },
                "error: File not found"},
        // Like a file that cannot be opened: the fallback label.
        NulCase{"parse_vector_version",
                [](const PagePaths& t) { return answer_text(parse_version(with_nul(t.at("v.eps"), "/w.eps"))); },
                "\"EPS 10\""},
        NulCase{"write_asset_metadata",
                [](const PagePaths& t) { return answer_text(write_metadata({with_nul(t.at("a.jpg"), "/b.jpg")})); },
                "null"},
        NulCase{"rename_asset_files",
                [](const PagePaths& t) {
                  const std::string path = with_nul(t.at("a.jpg"), "/b.jpg");
                  std::string answer = answer_text(rename_files({path}, "renamed"));
                  if (const auto at = answer.find(path); at != std::string::npos) answer.replace(at, path.size(), "{path}");
                  return answer;
                },
                "error: Failed to rename {path}: No such file or directory"},
        NulCase{"export_csv_file folder",
                [](const PagePaths& t) {
                  return answer_text(export_csv(with_nul(t.folder.string(), "/x"), std::nullopt));
                },
                "error: Target directory does not exist"},
        NulCase{"export_csv_file name",
                [](const PagePaths& t) {
                  return answer_text(export_csv(t.folder.string(), with_nul("sheet.csv", ".csv")));
                },
                "error: Failed to write CSV file: the file name contains a NUL character"}),
    [](const auto& info) {
      std::string name = info.param.label;
      for (char& ch : name) if (ch == ' ') ch = '_';
      return name;
    });

// ---------------------------------------------------------------------------------------------
// Names that are not valid UTF-8 reach the page as lossy text, which names nothing on disk.

const std::string kLossy = "\xEF\xBF\xBD";

TEST_F(PagePaths, ThumbnailOfLossyNameIsThatOfTheFileItStandsFor) {
  make_jpeg(folder / "caf\xE9.jpg");
  fs::create_directories(folder / "d\xFF");
  make_jpeg(folder / "d\xFF" / "x.jpg");
  const auto expected = get_thumbnail(at("a.jpg"));
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(answer_text(get_thumbnail(at("caf" + kLossy + ".jpg"))), *expected);
  EXPECT_EQ(answer_text(get_thumbnail(at("d" + kLossy + "/x.jpg"))), *expected);
  EXPECT_EQ(answer_text(get_thumbnail(at("gone" + kLossy + ".jpg"))), "error: File not found");

  make_jpeg(folder / "caf\xE8.jpg");
  EXPECT_EQ(answer_text(get_thumbnail(at("caf" + kLossy + ".jpg"))),
            "error: Failed to open image: the name matches more than one file in its folder whose name is not "
            "valid UTF-8");
}

TEST_F(PagePaths, RenameOfLossyNamesRenamesTheFilesTheyStandFor) {
  write_file(folder / "caf\xE9.JPG", "J");
  write_file(folder / "caf\xE9.ep\xFF", "E");  // the extension kept is the real one
  const auto renamed = rename_files({at("caf" + kLossy + ".JPG"), at("caf" + kLossy + ".ep" + kLossy)},
                                                 "Sunset");
  ASSERT_TRUE(renamed.has_value()) << renamed.error();
  EXPECT_EQ(nlohmann::json::parse(*renamed),
            nlohmann::json({at("Sunset.JPG"), at("Sunset.ep" + kLossy)}));
  EXPECT_EQ(read_file(folder / "Sunset.JPG"), "J");
  EXPECT_EQ(read_file(folder / "Sunset.ep\xFF"), "E");
  EXPECT_FALSE(fs::exists(folder / "caf\xE9.JPG"));
}

TEST_F(PagePaths, RenameOfLossyNameOfSeveralFilesFailsAndRenamesNone) {
  write_file(folder / "caf\xE9.jpg", "1");
  write_file(folder / "caf\xE8.jpg", "2");
  const std::string lossy = at("caf" + kLossy + ".jpg");
  EXPECT_EQ(answer_text(rename_files({lossy}, "Sunset")),
            "error: Failed to rename " + lossy +
                ": the name matches more than one file in its folder whose name is not valid UTF-8");
  EXPECT_EQ(read_file(folder / "caf\xE9.jpg"), "1");
  EXPECT_EQ(read_file(folder / "caf\xE8.jpg"), "2");
  EXPECT_FALSE(fs::exists(folder / "Sunset.jpg"));
}

}  // namespace
}  // namespace tovrin::commands
