// The metadata run against stand-in ExifTool programs (shell scripts that record how they were
// started), so every branch of the run is reached on purpose: found, missing, failing, not
// startable, and a packet that cannot be written.

#include "embedding/metadata_run.hpp"
#include "embedding/rename_csv.hpp"
#include "embedding/vector_patch.hpp"
#include "embedding/xmp_packet.hpp"
#include "command_call.hpp"
#include "embedding_child_process.hpp"
#include "embedding_test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <csignal>
#include <future>
#include <fcntl.h>
#include <functional>
#include <stop_token>
#include <thread>
#include <tuple>
#include <sys/resource.h>
#include <sys/stat.h>

namespace tovrin::commands {
namespace {

using testing_support::FileSizeLimit;
using testing_support::read_file;
using testing_support::ScratchFolder;
using testing_support::SearchPathSwitch;
using testing_support::WorkingFolderSwitch;
using testing_support::write_file;
using testing_support::write_script;
namespace fs = std::filesystem;

const std::string kTitle = "Fox \"Лиса\" & <cub>; $1 `id` $(id) -x";
const std::string kDescription = "line one\nline two 'quoted' $HOME";
const std::vector<std::string> kKeywords = {"R&D", "  spaced  ", "$1"};

const std::string kEps =
    "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n%%Title: (Old)\n%%EndComments\n"
    "newpath 0 0 moveto 10 10 lineto stroke\n%%EOF\n";
const std::string kSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\"><metadata><dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Old"
    "</rdf:li></rdf:Alt></dc:title></metadata></svg>\n";

std::string patched(const std::string& content) {
  return patch_vector_content(content, kTitle, kDescription, kKeywords).value_or(content);
}
std::string with_packet(const std::string& content) {
  return content + build_xmp_packet(kTitle, kDescription, kKeywords);
}

// A stand-in ExifTool. Each start leaves in `log` the arguments it got (N.args, NUL-separated)
// and a copy of the last argument's file as it was at that moment (N.seen), then writes the
// given texts and ends with the given shell statement.
struct FakeExifTool {
  fs::path log;

  static FakeExifTool install(const fs::path& program, const fs::path& log, const std::string& out = "",
                              const std::string& err = "", const std::string& ending = "exit 0") {
    fs::create_directories(log);
    write_file(log.parent_path() / (log.filename().string() + ".out"), out);
    write_file(log.parent_path() / (log.filename().string() + ".err"), err);
    write_script(program,
                 "PATH=/usr/bin:/bin\n"
                 "log='" + log.string() + "'\n"
                 "n=$(ls \"$log\" | grep -c '\\.args$')\n"
                 ": > \"$log/$n.args\"\n"
                 "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$log/$n.args\"; last=\"$a\"; done\n"
                 "[ -f \"$last\" ] && cat -- \"$last\" > \"$log/$n.seen\"\n"
                 "cat \"$log.out\"; cat \"$log.err\" >&2\n" +
                     ending + "\n");
    return FakeExifTool{log};
  }

  std::vector<std::vector<std::string>> starts() const {
    std::vector<std::vector<std::string>> all;
    for (int n = 0; fs::exists(log / (std::to_string(n) + ".args")); ++n) {
      const std::string raw = read_file(log / (std::to_string(n) + ".args"));
      std::vector<std::string> arguments;
      for (size_t begin = 0, end; (end = raw.find('\0', begin)) != std::string::npos; begin = end + 1)
        arguments.push_back(raw.substr(begin, end - begin));
      all.push_back(arguments);
    }
    return all;
  }
  std::string seen(int n) const { return read_file(log / (std::to_string(n) + ".seen")); }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t begin = 0;
  for (size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
    lines.push_back(text.substr(begin, end - begin));
  if (begin < text.size()) lines.push_back(text.substr(begin) + "<no line feed>");
  return lines;
}

// A scratch tree with an empty current folder and a search path that holds no ExifTool, so
// only what a test puts there can be found. It lies where nobody else can write, or the search
// would never take the programs put there.
class RunTest : public ::testing::Test {
 protected:
  ScratchFolder scratch{testing_support::folder_kept_from_others()};
  fs::path cwd = scratch.path() / "cwd";
  fs::path search_folder = scratch.path() / "path";
  fs::path executable_folder = scratch.path() / "p2" / "p1" / "e";
  fs::path assets = scratch.path() / "assets";
  std::optional<WorkingFolderSwitch> in_cwd;
  std::optional<SearchPathSwitch> path;

  void SetUp() override {
    for (const auto& folder : {cwd, search_folder, executable_folder, assets}) fs::create_directories(folder);
    in_cwd.emplace(cwd);
    path.emplace(search_folder.string());
  }
  std::string asset(const std::string& name, const std::string& content) {
    write_file(assets / name, content);
    return (assets / name).string();
  }
};

// ---------------------------------------------------------------------------------------------
TEST(ExifToolArguments, FollowTheFixedOrderOneValueEach) {
  const std::vector<std::string> expected = {
      "-overwrite_original", "-Title=T", "-Description=D", "-Subject=k1, k 2", "-XPTitle=T", "-XPSubject=D",
      "-XPComment=D", "-XPKeywords=k1, k 2", "-ObjectName=T", "-Caption-Abstract=D", "-EXIF:ImageDescription=D",
      "-Keywords=k1", "-Keywords=k 2", "-m", "-charset", "iptc=UTF8", "-IPTC:CodedCharacterSet=UTF8", "--", "/a/b c.jpg"};
  EXPECT_EQ(exiftool_arguments("/a/b c.jpg", "T", "D", {"k1", "k 2"}), expected);

  const std::vector<std::string> empty = {
      "-overwrite_original", "-Title=", "-Description=", "-Subject=", "-XPTitle=", "-XPSubject=", "-XPComment=",
      "-XPKeywords=", "-ObjectName=", "-Caption-Abstract=", "-EXIF:ImageDescription=", "-m", "-charset", "iptc=UTF8",
      "-IPTC:CodedCharacterSet=UTF8", "--", "-odd.jpg"};
  EXPECT_EQ(exiftool_arguments("-odd.jpg", "", "", {}), empty);
  EXPECT_EQ(join_keywords({" a ", "b,c", ""}), " a , b,c, ");
}

struct CandidateCase {
  std::optional<std::string> executable_folder;
  std::vector<std::string> expected;
};

void PrintTo(const CandidateCase& c, std::ostream* os) { *os << c.executable_folder.value_or("(unknown)"); }

class ExifToolCandidates : public ::testing::TestWithParam<CandidateCase> {};

TEST_P(ExifToolCandidates, KeepTheSearchOrder) {
  const auto& c = GetParam();
  std::optional<fs::path> folder;
  if (c.executable_folder) folder = *c.executable_folder;
  EXPECT_EQ(exiftool_candidates(folder), c.expected);
}

const std::vector<std::string> kRelative = {"bin/exiftool", "bin/exiftool", "resources/bin/exiftool",
                                            "resources/exiftool", "exiftool"};
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExifToolCandidates,
    ::testing::Values(
        CandidateCase{std::nullopt, kRelative},
        CandidateCase{"/opt/app/lib",
                      concat(kRelative, {"/opt/app/lib/resources/bin/exiftool", "/opt/app/lib/resources/exiftool",
                                         "/opt/app/lib/bin/exiftool", "/opt/app/lib/exiftool",
                                         "/opt/app/resources/bin/exiftool", "/opt/app/bin/exiftool",
                                         "/opt/app/bin/exiftool", "/opt/resources/bin/exiftool", "/opt/bin/exiftool",
                                         "/opt/bin/exiftool"})},
        // The folder above /usr is the root, which has no parent: the list ends before P2's.
        CandidateCase{"/usr",
                      concat(kRelative, {"/usr/resources/bin/exiftool", "/usr/resources/exiftool", "/usr/bin/exiftool",
                                         "/usr/exiftool", "/resources/bin/exiftool", "/bin/exiftool", "/bin/exiftool"})},
        CandidateCase{"/", concat(kRelative, {"/resources/bin/exiftool", "/resources/exiftool", "/bin/exiftool",
                                              "/exiftool"})}));

// ---------------------------------------------------------------------------------------------
// Where a stand-in is put, and what the search then answers and prints.
struct FindCase {
  const char* label;
  std::vector<std::string> scripts;  // under the scratch tree: "cwd/...", "e/...", "p1/...", "path/..."
  std::vector<std::string> folders;  // folders made under the same bases
  std::optional<std::string> program;  // expected program as tried; "{scratch}" is the scratch folder
  bool on_search_path;
  std::optional<std::string> found_line_target;  // canonical path printed, relative to the scratch folder
};

void PrintTo(const FindCase& c, std::ostream* os) { *os << c.label; }

class FindExifTool : public RunTest, public ::testing::WithParamInterface<FindCase> {
 protected:
  fs::path base(const std::string& where) {
    const auto slash = where.find('/');
    const std::string root = where.substr(0, slash), rest = where.substr(slash + 1);
    if (root == "cwd") return cwd / rest;
    if (root == "path") return search_folder / rest;
    if (root == "e") return executable_folder / rest;
    if (root == "p1") return executable_folder.parent_path() / rest;
    return executable_folder.parent_path().parent_path() / rest;
  }
};

TEST_P(FindExifTool, TakesFirstExistingCandidateElseProbesSearchPath) {
  const auto& c = GetParam();
  for (size_t i = 0; i < c.scripts.size(); ++i)
    FakeExifTool::install(base(c.scripts[i]), scratch.path() / ("log" + std::to_string(i)), "12.57\n", "", "exit 3");
  for (const auto& where : c.folders) fs::create_directories(base(where));

  ::testing::internal::CaptureStdout();
  const auto found = find_exiftool(executable_folder);
  const std::string printed = ::testing::internal::GetCapturedStdout();

  if (!c.program) {
    EXPECT_FALSE(found.has_value());
  } else {
    ASSERT_TRUE(found.has_value());
    std::string expected = *c.program;
    if (expected.starts_with("{e}")) expected = executable_folder.string() + expected.substr(3);
    if (expected.starts_with("{p1}")) expected = executable_folder.parent_path().string() + expected.substr(4);
    EXPECT_EQ(found->program, expected);
    EXPECT_EQ(found->on_search_path, c.on_search_path);
  }
  if (c.found_line_target)
    EXPECT_EQ(printed, "[EXIFTOOL FOUND]: " + fs::canonical(base(*c.found_line_target)).string() + "\n");
  else
    EXPECT_EQ(printed, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindExifTool,
    ::testing::Values(
        FindCase{"Nothing", {}, {}, std::nullopt, false, std::nullopt},
        FindCase{"SearchPathOnly", {"path/exiftool"}, {}, "exiftool", true, std::nullopt},
        FindCase{"CurrentFolderBin", {"cwd/bin/exiftool", "path/exiftool"}, {}, "bin/exiftool", false, "cwd/bin/exiftool"},
        FindCase{"CurrentFolderBeatsExecutableFolder", {"e/bin/exiftool", "cwd/resources/exiftool"}, {},
                 "resources/exiftool", false, "cwd/resources/exiftool"},
        FindCase{"BareNameInCurrentFolder", {"cwd/exiftool"}, {}, "exiftool", false, "cwd/exiftool"},
        FindCase{"ExecutableFolderResourcesFirst", {"e/bin/exiftool", "e/resources/bin/exiftool"}, {},
                 "{e}/resources/bin/exiftool", false, "e/resources/bin/exiftool"},
        FindCase{"FolderAbove", {"p1/bin/exiftool"}, {}, "{p1}/bin/exiftool", false, "p1/bin/exiftool"},
        FindCase{"FolderCounts", {}, {"e/exiftool"}, "{e}/exiftool", false, "e/exiftool"}),
    [](const auto& info) { return std::string(info.param.label); });

// A planted program: a candidate that another user could have put there or could replace
// counts as absent, so the run falls back to the packet and the program never runs. `plant`
// puts a stand-in somewhere and answers the executable folder to search from.
struct PlantedCase {
  const char* label;
  std::function<fs::path(const fs::path& scratch, const fs::path& cwd, const fs::path& executable_folder,
                         const fs::path& log)>
      plant;
  bool found;
};

void PrintTo(const PlantedCase& c, std::ostream* os) { *os << c.label; }

class PlantedCandidate : public RunTest, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedCandidate, CountsAsAbsentWhenOthersCanChangeIt) {
  const auto& c = GetParam();
  const fs::path log = scratch.path() / "log";
  const fs::path searched_from = c.plant(scratch.path(), cwd, executable_folder, log);
  const std::string jpg = asset("a.jpg", "J");

  ::testing::internal::CaptureStdout();
  const auto found = find_exiftool(searched_from);
  const auto result = embed_metadata_in_files(found, {jpg}, kTitle, kDescription, kKeywords);
  const auto printed = lines_of(::testing::internal::GetCapturedStdout());
  ASSERT_TRUE(result.has_value()) << result.error();

  const FakeExifTool planted{log};
  if (c.found) {
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(planted.starts().size(), 1u);
    EXPECT_EQ(read_file(jpg), "J");
  } else {
    EXPECT_FALSE(found.has_value()) << found->program;
    EXPECT_TRUE(printed.empty()) << printed.front();
    EXPECT_EQ(planted.starts().size(), 0u) << "the planted program ran";
    EXPECT_EQ(read_file(jpg), with_packet("J"));
  }
}

void set_mode(const fs::path& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path; }

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedCandidate,
    ::testing::Values(
        PlantedCase{"KeptFromOthers",
                    [](const fs::path&, const fs::path& cwd, const fs::path& e, const fs::path& log) {
                      FakeExifTool::install(cwd / "bin" / "exiftool", log, "    1 image files updated\n");
                      return e;
                    },
                    true},
        PlantedCase{"FileOthersMayWrite",
                    [](const fs::path&, const fs::path& cwd, const fs::path& e, const fs::path& log) {
                      FakeExifTool::install(cwd / "bin" / "exiftool", log);
                      set_mode(cwd / "bin" / "exiftool", 0757);
                      return e;
                    },
                    false},
        PlantedCase{"FileTheGroupMayWrite",
                    [](const fs::path&, const fs::path& cwd, const fs::path& e, const fs::path& log) {
                      FakeExifTool::install(cwd / "bin" / "exiftool", log);
                      set_mode(cwd / "bin" / "exiftool", 0775);
                      return e;
                    },
                    false},
        PlantedCase{"FileOfAnotherUser",
                    [](const fs::path&, const fs::path& cwd, const fs::path& e, const fs::path& log) {
                      FakeExifTool::install(cwd / "bin" / "exiftool", log);
                      EXPECT_EQ(::chown((cwd / "bin" / "exiftool").c_str(), 65534, 65534), 0);
                      return e;
                    },
                    false},
        PlantedCase{"FolderTheGroupMayWrite",
                    [](const fs::path&, const fs::path& cwd, const fs::path& e, const fs::path& log) {
                      FakeExifTool::install(cwd / "bin" / "exiftool", log);
                      set_mode(cwd / "bin", 0775);
                      return e;
                    },
                    false},
        // Two folders above the executable's: sticky and open to all, as /tmp is.
        PlantedCase{"StickyFolderFarAbove",
                    [](const fs::path&, const fs::path&, const fs::path& e, const fs::path& log) {
                      FakeExifTool::install(e / "bin" / "exiftool", log);
                      set_mode(e.parent_path().parent_path(), 01777);
                      return e;
                    },
                    false},
        PlantedCase{"LinkToAFileInAnOpenFolder",
                    [](const fs::path& scratch, const fs::path& cwd, const fs::path& e, const fs::path& log) {
                      FakeExifTool::install(scratch / "open" / "exiftool", log);
                      set_mode(scratch / "open", 01777);
                      fs::create_directories(cwd / "bin");
                      fs::create_symlink(scratch / "open" / "exiftool", cwd / "bin" / "exiftool");
                      return e;
                    },
                    false},
        PlantedCase{"LinkedFolderInsideAnOpenFolder",
                    [](const fs::path& scratch, const fs::path& cwd, const fs::path& e, const fs::path& log) {
                      FakeExifTool::install(scratch / "open" / "bin" / "exiftool", log);
                      set_mode(scratch / "open", 0777);
                      fs::create_symlink("../open/bin", cwd / "bin");
                      return e;
                    },
                    false},
        // The file is kept from others, but the link on the way lies where anyone may replace it.
        PlantedCase{"LinkInAnOpenFolderToAKeptFile",
                    [](const fs::path& scratch, const fs::path& cwd, const fs::path& e, const fs::path& log) {
                      FakeExifTool::install(scratch / "kept" / "exiftool", log);
                      fs::create_directories(scratch / "open");
                      fs::create_symlink(scratch / "kept" / "exiftool", scratch / "open" / "exiftool");
                      set_mode(scratch / "open", 01777);
                      fs::create_directories(cwd / "bin");
                      fs::create_symlink("../../open/exiftool", cwd / "bin" / "exiftool");
                      return e;
                    },
                    false},
        // A program built under /tmp: the folder above the executable's lies in /tmp.
        PlantedCase{"BuiltUnderTmp",
                    [](const fs::path&, const fs::path&, const fs::path&, const fs::path& log) {
                      static const ScratchFolder in_tmp(fs::temp_directory_path());
                      FakeExifTool::install(in_tmp.path() / "bin" / "exiftool", log);
                      fs::create_directories(in_tmp.path() / "build");
                      return in_tmp.path() / "build";
                    },
                    false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(RunTest, FoundLineShowsCanonicalPathButTheCandidateIsStartedAsTried) {
  const auto fake = FakeExifTool::install(scratch.path() / "real" / "exiftool", scratch.path() / "log");
  fs::create_directories(cwd / "bin");
  fs::create_symlink("../../real/exiftool", cwd / "bin" / "exiftool");
  const std::string jpg = asset("a.jpg", "jpeg");

  ::testing::internal::CaptureStdout();
  const auto found = find_exiftool(executable_folder);
  const auto result = embed_metadata_in_files(found, {jpg}, kTitle, kDescription, kKeywords);
  const std::string printed = ::testing::internal::GetCapturedStdout();

  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->program, "bin/exiftool");
  EXPECT_EQ(lines_of(printed), (std::vector<std::string>{
                                   "[EXIFTOOL FOUND]: " + fs::canonical(scratch.path() / "real/exiftool").string(),
                                   "[EXIFTOOL SUCCESS]: Clean metadata written to " + jpg}));
  EXPECT_EQ(fake.starts().size(), 1u);
}

TEST_F(RunTest, BareCandidateInCurrentFolderIsStartedThereNotFromSearchPath) {
  const auto here = FakeExifTool::install(cwd / "exiftool", scratch.path() / "log-here");
  const auto on_path = FakeExifTool::install(search_folder / "exiftool", scratch.path() / "log-path");
  const std::string jpg = asset("a.jpg", "jpeg");
  ::testing::internal::CaptureStdout();
  const auto result = embed_metadata_in_files(find_exiftool(executable_folder), {jpg}, kTitle, kDescription, kKeywords);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(here.starts().size(), 1u);
  EXPECT_EQ(on_path.starts().size(), 0u);
}

// ---------------------------------------------------------------------------------------------
// What ExifTool ends with, and what the run then prints and does to one JPEG.
struct OutcomeCase {
  const char* label;
  std::string out, err, ending;
  bool success;
  std::vector<std::string> warning;  // the lines after the first one; "{code}" in the first
  std::string code;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.label; }

class ExifToolOutcome : public RunTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(ExifToolOutcome, SuccessTestAndWarningLines) {
  const auto& c = GetParam();
  FakeExifTool::install(cwd / "bin" / "exiftool", scratch.path() / "log", c.out, c.err, c.ending);
  const std::string jpg = asset("a.jpg", "jpeg bytes");

  ::testing::internal::CaptureStdout();
  const auto result = embed_metadata_in_files({jpg}, kTitle, kDescription, kKeywords);
  const auto printed = lines_of(::testing::internal::GetCapturedStdout());

  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_FALSE(printed.empty());
  EXPECT_TRUE(printed[0].starts_with("[EXIFTOOL FOUND]: ")) << printed[0];
  std::vector<std::string> expected;
  if (c.success) {
    expected = {"[EXIFTOOL SUCCESS]: Clean metadata written to " + jpg};
  } else {
    expected = {"[EXIFTOOL WARN/ERROR] Code " + c.code + " for " + jpg + ":"};
    expected.insert(expected.end(), c.warning.begin(), c.warning.end());
  }
  EXPECT_EQ(std::vector<std::string>(printed.begin() + 1, printed.end()), expected);
  EXPECT_EQ(read_file(jpg), c.success ? std::string("jpeg bytes") : with_packet("jpeg bytes"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExifToolOutcome,
    ::testing::Values(
        OutcomeCase{"ExitZero", "    1 image files updated\n", "", "exit 0", true, {}, ""},
        OutcomeCase{"ExitZeroWithoutPhrase", "", "Warning: odd\n", "exit 0", true, {}, ""},
        // A count of 0 in front of the phrase means nothing was written (a clash on ExifTool's
        // temporary file, a full disk, an immutable file), so the packet still goes in.
        OutcomeCase{"ExitOneZeroFilesUpdated", "    0 image files updated\n    1 files weren't updated due to errors\n",
                    "Error: Temporary file already exists\n", "exit 1", false,
                    {"STDOUT:     0 image files updated", "    1 files weren't updated due to errors", "",
                     "STDERR: Error: Temporary file already exists", ""},
                    "Some(1)"},
        OutcomeCase{"ExitOneZeroFilesCreated", "    0 image files created\n", "", "exit 1", false,
                    {"STDOUT:     0 image files created", "", "STDERR: "}, "Some(1)"},
        OutcomeCase{"ExitOnePhraseWithoutCount", "image files updated", "", "exit 1", false,
                    {"STDOUT: image files updated", "STDERR: "}, "Some(1)"},
        OutcomeCase{"ExitOneFilesCreated", "    1 image files created\n", "", "exit 1", true, {}, ""},
        OutcomeCase{"ExitOneSomeFilesUpdated", "    0 image files created\n   10 image files updated\n", "", "exit 1",
                    true, {}, ""},
        OutcomeCase{"ExitOneWithErrors", "    1 files weren't updated due to errors\n", "Error: bad file\n", "exit 1",
                    false, {"STDOUT:     1 files weren't updated due to errors", "", "STDERR: Error: bad file", ""},
                    "Some(1)"},
        OutcomeCase{"PhraseIsCaseSensitive", "1 Image Files Updated", "", "exit 1", false,
                    {"STDOUT: 1 Image Files Updated", "STDERR: "}, "Some(1)"},
        OutcomeCase{"InvalidUtf8Replaced", "bad \xff byte", "\xc3", "exit 2", false,
                    {"STDOUT: bad \xef\xbf\xbd byte", "STDERR: \xef\xbf\xbd"}, "Some(2)"},
        OutcomeCase{"HighExitCode", "", "", "exit 255", false, {"STDOUT: ", "STDERR: "}, "Some(255)"},
        OutcomeCase{"KilledHasNoExitCode", "", "", "kill -9 $$", false, {"STDOUT: ", "STDERR: "}, "None"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------
TEST_F(RunTest, WalksFilesInOrderByExtensionWithExifToolPresent) {
  const auto fake = FakeExifTool::install(cwd / "bin" / "exiftool", scratch.path() / "log", "    1 image files updated\n");
  const std::vector<std::string> files = {
      asset("PHOTO.JPG", "jpeg"),  asset("image.jpeg.txt", "text"), asset("noext", "raw"),
      asset("art.ai", kEps),        asset("vec.EPS", kEps),          (assets / "missing.jpg").string(),
      asset("pic.webp", "webp"),    asset("drawing.svg", kSvg)};

  ::testing::internal::CaptureStdout();
  const auto result = embed_metadata_in_files(find_exiftool(executable_folder), files, kTitle, kDescription, kKeywords);
  const auto printed = lines_of(::testing::internal::GetCapturedStdout());
  ASSERT_TRUE(result.has_value()) << result.error();

  const std::vector<size_t> handed = {0, 1, 2, 4, 6, 7};  // not the AI file, not the missing one
  const auto starts = fake.starts();
  ASSERT_EQ(starts.size(), handed.size());
  std::vector<std::string> expected_lines = {printed.at(0)};
  for (size_t i = 0; i < handed.size(); ++i) {
    const std::string& path = files[handed[i]];
    EXPECT_EQ(starts[i], exiftool_arguments(path, kTitle, kDescription, kKeywords)) << path;
    expected_lines.push_back("[EXIFTOOL SUCCESS]: Clean metadata written to " + path);
  }
  EXPECT_EQ(printed, expected_lines);
  // Vector files reach ExifTool already patched; the AI file is never touched.
  EXPECT_EQ(fake.seen(3), patched(kEps));
  EXPECT_EQ(fake.seen(5), patched(kSvg));
  EXPECT_NE(patched(kSvg), kSvg);
  EXPECT_EQ(read_file(files[3]), kEps);
  EXPECT_EQ(read_file(files[0]), "jpeg");  // no packet when ExifTool reports success
}

TEST_F(RunTest, WithoutExifToolRastersGetPacketVectorsOnlyThePatchAndNothingIsPrinted) {
  const std::vector<std::string> files = {asset("a.jpg", "J"),    asset("b.PNG", "P"),    asset("c.webp", "W"),
                                          asset("d.jpeg", ""),    asset("e.eps", kEps),   asset("f.ai", kEps),
                                          asset("g.svg", kSvg),   asset("h.tif", "T")};
  ::testing::internal::CaptureStdout();
  const auto found = find_exiftool(executable_folder);
  const auto result = embed_metadata_in_files(found, files, kTitle, kDescription, kKeywords);
  const std::string printed = ::testing::internal::GetCapturedStdout();

  EXPECT_FALSE(found.has_value());
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(printed, "");
  EXPECT_EQ(read_file(files[0]), with_packet("J"));
  EXPECT_EQ(read_file(files[1]), with_packet("P"));
  EXPECT_EQ(read_file(files[2]), with_packet("W"));
  EXPECT_EQ(read_file(files[3]), with_packet(""));
  EXPECT_EQ(read_file(files[4]), patched(kEps));
  EXPECT_EQ(read_file(files[5]), kEps);
  EXPECT_EQ(read_file(files[6]), patched(kSvg));
  EXPECT_EQ(read_file(files[7]), "T");
}

TEST_F(RunTest, ProgramThatCannotStartGivesExecFailedLineAndFallback) {
  fs::create_directories(cwd / "bin" / "exiftool");  // found (a folder counts) but cannot run
  const std::string jpg = asset("a.jpg", "J"), eps = asset("b.eps", kEps);

  ::testing::internal::CaptureStdout();
  const auto result = embed_metadata_in_files({jpg, eps}, kTitle, kDescription, kKeywords);
  const auto printed = lines_of(::testing::internal::GetCapturedStdout());

  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_EQ(printed.size(), 3u);
  EXPECT_EQ(printed[0], "[EXIFTOOL FOUND]: " + (cwd / "bin" / "exiftool").string());
  // The system's own text for a folder that is started as a program, not GLib's sentence.
  EXPECT_EQ(printed[1], "[EXIFTOOL EXEC FAILED] Could not run exiftool for " + jpg + ": Permission denied");
  EXPECT_EQ(printed[2], "[EXIFTOOL EXEC FAILED] Could not run exiftool for " + eps + ": Permission denied");
  EXPECT_EQ(read_file(jpg), with_packet("J"));
  EXPECT_EQ(read_file(eps), patched(kEps));
}

TEST_F(RunTest, EmptyFileListStillSearches) {
  FakeExifTool::install(cwd / "bin" / "exiftool", scratch.path() / "log");
  ::testing::internal::CaptureStdout();
  const auto result = embed_metadata_in_files({}, kTitle, kDescription, kKeywords);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(printed, "[EXIFTOOL FOUND]: " + fs::canonical(cwd / "bin" / "exiftool").string() + "\n");
}

TEST_F(RunTest, ExifToolOnSearchPathIsProbedOnceThenStartedByNameForEveryFile) {
  const auto fake = FakeExifTool::install(search_folder / "exiftool", scratch.path() / "log", "    1 image files updated\n");
  const std::vector<std::string> files = {asset("a.jpg", "J"), asset("b.png", "P")};
  ::testing::internal::CaptureStdout();
  const auto result = embed_metadata_in_files(find_exiftool(executable_folder), files, kTitle, kDescription, kKeywords);
  const auto printed = lines_of(::testing::internal::GetCapturedStdout());
  ASSERT_TRUE(result.has_value());
  const auto starts = fake.starts();
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[0], std::vector<std::string>{"-ver"});
  EXPECT_EQ(starts[1], exiftool_arguments(files[0], kTitle, kDescription, kKeywords));
  EXPECT_EQ(starts[2], exiftool_arguments(files[1], kTitle, kDescription, kKeywords));
  EXPECT_EQ(printed, (std::vector<std::string>{"[EXIFTOOL SUCCESS]: Clean metadata written to " + files[0],
                                               "[EXIFTOOL SUCCESS]: Clean metadata written to " + files[1]}));
}

// A NUL inside a value: ExifTool's argument would be cut at it ("Before\0After" → "Before"), so
// every writer leaves the NUL out alike and keeps the text after it.
TEST_F(RunTest, NulInsideValuesIsLeftOutByEveryWriter) {
  const auto fake = FakeExifTool::install(cwd / "bin" / "exiftool", scratch.path() / "log", "", "Error\n", "exit 1");
  const std::string nul(1, '\0');
  const std::string title = "Before" + nul + "After", description = nul + "d" + nul + "e" + nul;
  const std::vector<std::string> keywords = {"k" + nul + "w", nul};
  const std::string jpg = asset("a.jpg", "J"), eps = asset("b.eps", kEps), svg = asset("c.svg", kSvg);

  ::testing::internal::CaptureStdout();
  const auto result = embed_metadata_in_files({jpg, eps, svg}, title, description, keywords);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result.has_value()) << result.error();

  const std::vector<std::string> clean_keywords = {"kw", ""};
  const auto starts = fake.starts();
  ASSERT_EQ(starts.size(), 3u);
  for (const auto& arguments : starts) {
    for (const auto& argument : arguments) EXPECT_EQ(argument.find('\0'), std::string::npos);
    const std::vector<std::string> values(arguments.begin(), arguments.end() - 1);
    const auto expected = exiftool_arguments("", "BeforeAfter", "de", clean_keywords);
    EXPECT_EQ(values, std::vector<std::string>(expected.begin(), expected.end() - 1));
  }
  EXPECT_EQ(read_file(jpg), "J" + build_xmp_packet("BeforeAfter", "de", clean_keywords));
  EXPECT_EQ(read_file(eps), patch_vector_content(kEps, "BeforeAfter", "de", clean_keywords));
  EXPECT_EQ(read_file(svg), patch_vector_content(kSvg, "BeforeAfter", "de", clean_keywords));
  EXPECT_NE(read_file(svg).find(">BeforeAfter<"), std::string::npos);
}

// A named pipe under a JPEG name would hold a plain read until a writer comes; only regular
// files are written, so it is skipped like a missing path and the next file is still written.
// It runs in a child so that a block fails the test.
TEST_F(RunTest, NamedPipeWithoutExifToolIsSkippedWithoutWaiting) {
  const fs::path pipe = assets / "x.jpg";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
  const std::string jpg = asset("y.jpg", "J");
  const auto reported = testing_support::run_in_child([&] {
    const auto result = embed_metadata_in_files({pipe.string(), jpg}, kTitle, kDescription, kKeywords);
    return result ? std::string("succeeded") : result.error();
  });
  EXPECT_EQ(reported, "succeeded");
  EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);
  EXPECT_EQ(read_file(jpg), with_packet("J"));
}

// ---------------------------------------------------------------------------------------------
// What ExifTool does to the path it is given, as the real one does: the new content goes to a
// temporary file beside it, which then replaces the path (a link there would become a file).
const std::string kReplacingEnding =
    "tmp=\"$last\"_exiftool_tmp\n"
    "{ cat -- \"$last\"; printf 'exif:%s\\n' \"$2\"; } > \"$tmp\" && mv -- \"$tmp\" \"$last\"\n"
    "echo '    1 image files updated'\n";

std::string after_exiftool(const std::string& content) { return content + "exif:-Title=" + kTitle + "\n"; }

// The program closes while ExifTool writes the first file of a group: that file is finished as
// it would have been (ExifTool's run, and the packet after a failed one), and the run then ends
// without touching the files after it. The stand-in holds on until the test lets it go.
class ClosingDuringARun : public RunTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ClosingDuringARun, FinishesTheFileBeingWrittenAndTouchesNoOther) {
  const bool exiftool_succeeds = GetParam();
  const fs::path log = scratch.path() / "log";
  const std::string hold =
      "touch \"$log.started\"\n"
      "n=0; while [ ! -e \"$log.release\" ] && [ $n -lt 1500 ]; do sleep 0.02; n=$((n + 1)); done\n";
  const auto fake =
      FakeExifTool::install(cwd / "bin" / "exiftool", log, "", "", hold + (exiftool_succeeds ? kReplacingEnding : "exit 1"));
  const std::vector<std::string> files = {asset("a.jpg", "A"), asset("b.jpg", "B"), asset("c.eps", kEps)};
  std::stop_source closing;

  ::testing::internal::CaptureStdout();
  auto run = std::async(std::launch::async, [&] {
    return embed_metadata_in_files(find_exiftool(executable_folder), files, kTitle, kDescription, kKeywords,
                                   closing.get_token());
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(log.string() + ".started") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  closing.request_stop();
  write_file(log.string() + ".release", "");
  const auto result = run.get();
  ::testing::internal::GetCapturedStdout();

  ASSERT_TRUE(fs::exists(log.string() + ".started")) << "ExifTool never started";
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(read_file(files[0]), exiftool_succeeds ? after_exiftool("A") : with_packet("A"));
  EXPECT_EQ(read_file(files[1]), "B");
  EXPECT_EQ(read_file(files[2]), kEps) << "not even patched";
  EXPECT_EQ(fake.starts().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(ExifTool, ClosingDuringARun, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "Succeeds" : "FailsSoThePacketFollows");
});

// A write the page asked for as the program closes: the command's job gets the runtime's
// closing() and starts nothing, not even the search.
TEST_F(RunTest, CommandStartedAsTheProgramClosesWritesNothing) {
  const auto fake = FakeExifTool::install(cwd / "bin" / "exiftool", scratch.path() / "log", "", "", kReplacingEnding);
  const std::string jpg = asset("a.jpg", "A");
  testing_support::ManualRuntime runtime;
  auto reply = std::make_shared<testing_support::RecordingReply>();
  const nlohmann::json payload = {{"filePaths", {jpg}}, {"titleEn", kTitle}, {"descEn", kDescription}, {"keywordsEn", kKeywords}};
  ASSERT_TRUE(dispatch_command(CommandCall{"write_asset_metadata", payload, nullptr, reply}, runtime));
  runtime.closing_source.request_stop();
  ::testing::internal::CaptureStdout();
  runtime.run_all();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(reply->resolved, "null");
  EXPECT_EQ(read_file(jpg), "A");
  EXPECT_EQ(fake.starts().size(), 0u);
}

TEST_F(RunTest, LinkIsResolvedOnceAndEveryStepWritesItsTarget) {
  const auto fake = FakeExifTool::install(cwd / "bin" / "exiftool", scratch.path() / "log", "", "", kReplacingEnding);
  const fs::path elsewhere = scratch.path() / "elsewhere";
  fs::create_directories(elsewhere);
  write_file(elsewhere / "drawing.eps", kEps);
  write_file(elsewhere / "photo.jpg", "J");
  fs::create_symlink(elsewhere / "drawing.eps", assets / "link.eps");
  fs::create_symlink("../elsewhere/photo.jpg", assets / "link.jpg");
  const std::vector<std::string> files = {(assets / "link.eps").string(), (assets / "link.jpg").string()};

  ::testing::internal::CaptureStdout();
  const auto result = embed_metadata_in_files(files, kTitle, kDescription, kKeywords);
  const auto printed = lines_of(::testing::internal::GetCapturedStdout());
  ASSERT_TRUE(result.has_value()) << result.error();

  // The links stay links; their targets hold the patch and ExifTool's work together.
  EXPECT_TRUE(fs::is_symlink(assets / "link.eps"));
  EXPECT_TRUE(fs::is_symlink(assets / "link.jpg"));
  EXPECT_EQ(read_file(elsewhere / "drawing.eps"), after_exiftool(patched(kEps)));
  EXPECT_EQ(read_file(elsewhere / "photo.jpg"), after_exiftool("J"));
  const auto starts = fake.starts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].back(), fs::canonical(elsewhere / "drawing.eps").string());
  EXPECT_EQ(starts[1].back(), fs::canonical(elsewhere / "photo.jpg").string());
  // The console names the files as listed.
  EXPECT_EQ(std::vector<std::string>(printed.begin() + 1, printed.end()),
            (std::vector<std::string>{"[EXIFTOOL SUCCESS]: Clean metadata written to " + files[0],
                                      "[EXIFTOOL SUCCESS]: Clean metadata written to " + files[1]}));
}

// Only regular files are written; anything else under an asset's name is skipped like a
// missing path, with ExifTool present (it would rewrite every image in a folder) or not (the
// run would end with a read error and leave the other files unwritten).
struct NotAFileCase {
  const char* label;
  std::function<void(const fs::path& assets)> make;  // makes assets/"pics.jpg"
};

void PrintTo(const NotAFileCase& c, std::ostream* os) { *os << c.label; }

class NotARegularFile : public RunTest, public ::testing::WithParamInterface<std::tuple<NotAFileCase, bool>> {};

TEST_P(NotARegularFile, IsSkippedLikeAMissingPath) {
  const auto& [c, with_exiftool] = GetParam();
  std::optional<FakeExifTool> fake;
  if (with_exiftool)
    fake = FakeExifTool::install(cwd / "bin" / "exiftool", scratch.path() / "log", "", "", kReplacingEnding);
  c.make(assets);
  const fs::path inner = scratch.path() / "inner";
  const std::string after = asset("after.jpg", "A");
  const auto kind_before = fs::symlink_status(assets / "pics.jpg").type();

  ::testing::internal::CaptureStdout();
  auto run = std::async(std::launch::async, [&] {
    return embed_metadata_in_files({(assets / "pics.jpg").string(), after}, kTitle, kDescription, kKeywords);
  });
  // A pipe handed on to ExifTool would hold it (and the run) until a writer comes: after a
  // deadline the test becomes that writer, so the run ends and the test fails instead of hanging.
  const bool ended_in_time = run.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!ended_in_time) {
    const int writer = ::open((assets / "pics.jpg").c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  const auto result = run.get();
  const auto printed = lines_of(::testing::internal::GetCapturedStdout());

  EXPECT_TRUE(ended_in_time) << "the run waited on the pipe";
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(fs::symlink_status(assets / "pics.jpg").type(), kind_before);
  // Nothing inside a folder was handed on.
  if (fs::exists(inner / "a.jpg")) {
    EXPECT_EQ(read_file(inner / "a.jpg"), "inside");
  }
  if (fs::exists(assets / "pics.jpg" / "b.jpg")) {
    EXPECT_EQ(read_file(assets / "pics.jpg" / "b.jpg"), "inside");
  }
  if (fake) {
    ASSERT_EQ(fake->starts().size(), 1u);
    EXPECT_EQ(fake->starts()[0].back(), fs::canonical(after).string());
    EXPECT_EQ(read_file(after), after_exiftool("A"));
    EXPECT_EQ(printed.size(), 2u);  // the found line and the one for after.jpg
  } else {
    EXPECT_EQ(read_file(after), with_packet("A"));
    EXPECT_TRUE(printed.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotARegularFile,
    ::testing::Combine(
        ::testing::Values(
            NotAFileCase{"Folder",
                         [](const fs::path& assets) { write_file(assets / "pics.jpg" / "b.jpg", "inside"); }},
            NotAFileCase{"LinkToFolder",
                         [](const fs::path& assets) {
                           write_file(assets.parent_path() / "inner" / "a.jpg", "inside");
                           fs::create_symlink(assets.parent_path() / "inner", assets / "pics.jpg");
                         }},
            NotAFileCase{"DanglingLink",
                         [](const fs::path& assets) { fs::create_symlink(assets / "gone.jpg", assets / "pics.jpg"); }},
            NotAFileCase{"NamedPipe",
                         [](const fs::path& assets) { ASSERT_EQ(::mkfifo((assets / "pics.jpg").c_str(), 0666), 0); }}),
        ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).label) + (std::get<1>(info.param) ? "WithExifTool" : "WithoutExifTool");
    });

// ExifTool writes the new file under one fixed temporary name beside the original, so two runs
// on one file at once clash on it: the loser writes nothing ("0 image files updated") while the
// winner's replacement lands later. This stand-in does the same, and notes every clash it meets.
const std::string kSharedTemporaryEnding =
    "tmp=\"$last\"_exiftool_tmp\n"
    "if [ -e \"$tmp\" ]; then echo clash >> \"$log.clashes\"; echo '    0 image files updated'; exit 1; fi\n"
    "printf 'exif:%s\\n' \"$2\" > \"$tmp\"\n"
    "sleep 0.2\n"
    "mv -- \"$tmp\" \"$last\" || exit 1\n"
    "echo '    1 image files updated'\n";

TEST_F(RunTest, ParallelCallsOnOneFileTakeTurnsAndOneCallsMetadataEndsUpWhole) {
  const auto fake = FakeExifTool::install(cwd / "bin" / "exiftool", scratch.path() / "log", "", "", kSharedTemporaryEnding);
  write_file(assets / "photo.jpg", "J");
  fs::create_symlink("photo.jpg", assets / "link.jpg");
  // One file, spelt four ways: the calls must recognise it whatever the path's text.
  const std::vector<std::string> spellings = {(assets / "photo.jpg").string(), (assets / "link.jpg").string(),
                                              (assets / "." / "photo.jpg").string(),
                                              (scratch.path() / "assets" / ".." / "assets" / "photo.jpg").string()};
  constexpr int kRounds = 3;
  ::testing::internal::CaptureStdout();
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::future<std::expected<void, std::string>>> calls;
    std::vector<std::string> outcomes;
    for (size_t call = 0; call < spellings.size(); ++call) {
      const std::string title = "call " + std::to_string(call);
      outcomes.push_back("exif:-Title=" + title + "\n");
      calls.push_back(std::async(std::launch::async, [&, title, call] {
        return embed_metadata_in_files({spellings[call]}, title, "description of " + title, {title});
      }));
    }
    for (auto& call : calls) {
      const auto result = call.get();
      EXPECT_TRUE(result.has_value()) << result.error();
    }
    ASSERT_TRUE(fs::is_regular_file(assets / "photo.jpg")) << "round " << round << ": the file was lost";
    const std::string content = read_file(assets / "photo.jpg");
    EXPECT_TRUE(std::find(outcomes.begin(), outcomes.end(), content) != outcomes.end())
        << "round " << round << ": not one call's metadata whole: " << content;
  }
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(fs::exists(scratch.path() / "log.clashes")) << read_file(scratch.path() / "log.clashes");
  EXPECT_EQ(fake.starts().size(), kRounds * spellings.size());
  EXPECT_TRUE(fs::is_symlink(assets / "link.jpg"));
}

// A rename of the group while its metadata is being written is refused at once, without
// waiting for the write: the written file keeps its name, and nothing lands beside it.
TEST_F(RunTest, RenameDuringAWriteIsRefusedAndLeavesTheWrittenFile) {
  const auto fake = FakeExifTool::install(cwd / "bin" / "exiftool", scratch.path() / "log", "", "", kSharedTemporaryEnding);
  write_file(assets / "photo.jpg", "J");
  ::testing::internal::CaptureStdout();
  auto write = std::async(std::launch::async, [&] {
    return embed_metadata_in_files({(assets / "photo.jpg").string()}, kTitle, kDescription, kKeywords);
  });
  // The stand-in has begun: its temporary file is there and its replacement is 0.2 s away.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(assets / "photo.jpg_exiftool_tmp") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(fs::exists(assets / "photo.jpg_exiftool_tmp")) << "the write never started";
  const auto renamed = rename_asset_files({(assets / "photo.jpg").string()}, "sunset");
  const auto written = write.get();
  ::testing::internal::GetCapturedStdout();

  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(renamed, std::unexpected("Failed to rename " + (assets / "photo.jpg").string() +
                                     ": metadata is being written to this file; try again once writing has finished"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(assets)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"photo.jpg"});
  EXPECT_EQ(read_file(assets / "photo.jpg"), "exif:-Title=" + kTitle + "\n");
}

// The listing gives a name that is not valid UTF-8 in its lossy form, which names nothing on
// disk; the write finds the one file that name stands for, in a folder of such a name too.
TEST_F(RunTest, LossyNameIsWrittenToTheFileItStandsFor) {
  const auto fake = FakeExifTool::install(cwd / "bin" / "exiftool", scratch.path() / "log", "", "", kReplacingEnding);
  write_file(assets / "caf\xE9.jpg", "J");
  write_file(assets / "d\xFF" / "x\xC3.png", "P");
  write_file(assets / "plain.jpg", "plain");
  const std::string lossy_jpg = (assets / "caf\xEF\xBF\xBD.jpg").string();
  const std::string lossy_png = (assets / "d\xEF\xBF\xBD" / "x\xEF\xBF\xBD.png").string();

  ::testing::internal::CaptureStdout();
  const auto result = embed_metadata_in_files({lossy_jpg, lossy_png}, kTitle, kDescription, kKeywords);
  const auto printed = lines_of(::testing::internal::GetCapturedStdout());

  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(read_file(assets / "caf\xE9.jpg"), after_exiftool("J"));
  EXPECT_EQ(read_file(assets / "d\xFF" / "x\xC3.png"), after_exiftool("P"));
  EXPECT_EQ(read_file(assets / "plain.jpg"), "plain");
  EXPECT_FALSE(fs::exists(lossy_jpg));
  EXPECT_EQ(std::vector<std::string>(printed.begin() + 1, printed.end()),
            (std::vector<std::string>{"[EXIFTOOL SUCCESS]: Clean metadata written to " + lossy_jpg,
                                      "[EXIFTOOL SUCCESS]: Clean metadata written to " + lossy_png}));
}

TEST_F(RunTest, LossyNameOfSeveralFilesFailsAndWritesNone) {
  write_file(assets / "caf\xE9.jpg", "1");
  write_file(assets / "caf\xE8.jpg", "2");
  const std::string lossy = (assets / "caf\xEF\xBF\xBD.jpg").string();
  const std::string later = asset("later.jpg", "L");

  ::testing::internal::CaptureStdout();
  const auto result = embed_metadata_in_files({lossy, later}, kTitle, kDescription, kKeywords);
  ::testing::internal::GetCapturedStdout();

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Failed to write metadata to " + lossy +
                                ": the name matches more than one file in its folder whose name is not valid UTF-8");
  EXPECT_EQ(read_file(assets / "caf\xE9.jpg"), "1");
  EXPECT_EQ(read_file(assets / "caf\xE8.jpg"), "2");
  EXPECT_EQ(read_file(later), "L");
}

// ---------------------------------------------------------------------------------------------
// The second of three files cannot take its packet. Running as root rules out permission bits,
// so the write is made to fail by a file-size limit that only the second file's new content
// exceeds (the limit holds for root as well).

class FailingPacketWrite : public RunTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FailingPacketWrite, StopsAtTheFailingFile) {
  const bool exiftool_fails = GetParam();
  std::optional<FakeExifTool> fake;
  if (exiftool_fails) fake = FakeExifTool::install(cwd / "bin" / "exiftool", scratch.path() / "log", "", "Error\n", "exit 1");
  const std::string big(256 * 1024, 'B');
  const std::vector<std::string> files = {asset("1.jpg", "first"), asset("2.jpg", big), asset("3.jpg", "third")};

  std::expected<void, std::string> result;
  ::testing::internal::CaptureStdout();
  {
    FileSizeLimit limit(64 * 1024);
    result = embed_metadata_in_files(find_exiftool(executable_folder), files, kTitle, kDescription, kKeywords);
  }
  ::testing::internal::GetCapturedStdout();

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Failed to write metadata to " + files[1] + ": File too large");
  EXPECT_EQ(read_file(files[0]), with_packet("first"));
  EXPECT_EQ(read_file(files[1]), big);
  EXPECT_EQ(read_file(files[2]), "third");
  if (fake) {
    EXPECT_EQ(fake->starts().size(), 2u);  // the third file never reached ExifTool
  }
  std::vector<std::string> leftovers;
  for (const auto& entry : fs::directory_iterator(assets)) leftovers.push_back(entry.path().filename().string());
  EXPECT_EQ(leftovers.size(), 3u) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(ExifToolMissingOrFailing, FailingPacketWrite, ::testing::Bool());


// ---------------------------------------------------------------------------------------------
// An EPS or SVG file that takes neither the patch nor ExifTool's write got nothing at all: the
// run still writes the group's other files, then answers the first such file's error. Running as
// root rules out permission bits, so the patch fails through a file-size limit below the new
// content's size (a full disk), and ExifTool is a stand-in that is missing, fails, cannot start
// or succeeds.
enum class StandIn { missing, fails, cannot_start, succeeds };

class UnwrittenVectorFile : public RunTest, public ::testing::WithParamInterface<StandIn> {};

TEST_P(UnwrittenVectorFile, AnswersTheFirstFilesErrorAfterWritingTheOthers) {
  const StandIn stand_in = GetParam();
  std::optional<FakeExifTool> fake;
  if (stand_in == StandIn::fails)
    fake = FakeExifTool::install(cwd / "bin" / "exiftool", scratch.path() / "log", "    0 image files updated\n", "Error\n", "exit 1");
  if (stand_in == StandIn::succeeds)
    fake = FakeExifTool::install(cwd / "bin" / "exiftool", scratch.path() / "log", "    1 image files updated\n");
  if (stand_in == StandIn::cannot_start) fs::create_directories(cwd / "bin" / "exiftool");

  const std::string padding(256 * 1024, '%');
  const std::string big_eps = kEps + padding + "\n", big_svg = kSvg + "<!--" + padding + "-->\n";
  const std::vector<std::string> files = {asset("big.eps", big_eps), asset("photo.jpg", "J"),
                                          asset("big.svg", big_svg), asset("small.eps", kEps)};
  std::expected<void, std::string> result;
  ::testing::internal::CaptureStdout();
  {
    FileSizeLimit limit(64 * 1024);
    result = embed_metadata_in_files(find_exiftool(executable_folder), files, kTitle, kDescription, kKeywords);
  }
  ::testing::internal::GetCapturedStdout();

  if (stand_in == StandIn::succeeds) {
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(read_file(files[1]), "J");
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Failed to write metadata to " + files[0] + ": File too large");
    EXPECT_EQ(read_file(files[1]), with_packet("J"));
  }
  EXPECT_EQ(read_file(files[0]), big_eps);
  EXPECT_EQ(read_file(files[2]), big_svg);
  EXPECT_EQ(read_file(files[3]), patched(kEps));
  if (fake) {
    EXPECT_EQ(fake->starts().size(), 4u);
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(assets)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names.size(), 4u) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(ExifTool, UnwrittenVectorFile,
                         ::testing::Values(StandIn::missing, StandIn::fails, StandIn::cannot_start, StandIn::succeeds),
                         [](const auto& info) {
                           switch (info.param) {
                             case StandIn::missing: return "Missing";
                             case StandIn::fails: return "Fails";
                             case StandIn::cannot_start: return "CannotStart";
                             case StandIn::succeeds: return "Succeeds";
                           }
                           return "";
                         });

// A DOS EPS whose header names sections past the file's end is never rewritten by the patch;
// when nothing else writes it either, the answer says so.
TEST_F(RunTest, DosEpsThatCannotBePatchedAndHasNoExifToolIsAnError) {
  std::string dos(30, '\0');
  dos.replace(0, 4, "\xC5\xD0\xD3\xC6");
  dos[4] = 30;           // PostScript section at 30 …
  dos[8] = '\x7F';       // … running far past the file's end
  dos[28] = dos[29] = '\xFF';
  dos += kEps;
  const std::string eps = asset("preview.eps", dos), jpg = asset("photo.jpg", "J");

  const auto result = embed_metadata_in_files(std::nullopt, {eps, jpg}, kTitle, kDescription, kKeywords);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Failed to write metadata to " + eps +
                                ": its DOS EPS header does not describe the file's sections, so it is left unchanged");
  EXPECT_EQ(read_file(eps), dos);
  EXPECT_EQ(read_file(jpg), with_packet("J"));
}

}  // namespace
}  // namespace tovrin::commands
