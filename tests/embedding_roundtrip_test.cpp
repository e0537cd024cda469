// Real files through the real ExifTool: title, description and keywords full of characters that
// break naive quoting and encodings go in through the metadata command and must come back from
// `exiftool -j` (and, for JPEG, from the catalogue's own reader) exactly as typed, with the image
// data still decoding.

#include "catalogue/existing_metadata.hpp"
#include "embedding/metadata_run.hpp"
#include "embedding_test_support.hpp"
#include "platform/process.hpp"
#include "platform/program_paths.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vips/vips.h>

#include <algorithm>
#include <functional>
#include <future>

namespace tovrin::commands {
namespace {

using testing_support::read_file;
using testing_support::ScratchFolder;
using testing_support::WorkingFolderSwitch;
using testing_support::write_file;
namespace fs = std::filesystem;
using nlohmann::json;

const std::string kTitle = "café — “Лиса” & <x> \"q\" $1";
const std::string kDescription = "Рыжая лиса & <b>bold</b> 'single' \"double\" $1 $HOME `id`";
const std::vector<std::string> kKeywords = {"лиса", "R&D", "<tag>", "\"quoted\"", "$1", "café — “Лиса”"};
const std::string kJoined = "лиса, R&D, <tag>, \"quoted\", $1, café — “Лиса”";

void start_vips() {
  static const bool started = [] {
    if (VIPS_INIT("tovrin-embedding-test") != 0) return false;
    vips_cache_set_max(0);  // the same file is read before and after the run
    return true;
  }();
  ASSERT_TRUE(started) << vips_error_buffer();
}

// A small gradient, so the decoded average says something about the pixels.
void make_raster(const fs::path& path) {
  start_vips();
  VipsImage *xyz = nullptr, *x = nullptr, *grey = nullptr, *rgb = nullptr;
  ASSERT_EQ(vips_xyz(&xyz, 48, 32, nullptr), 0);
  ASSERT_EQ(vips_extract_band(xyz, &x, 0, nullptr), 0);
  ASSERT_EQ(vips_cast_uchar(x, &grey, nullptr), 0);
  VipsImage* bands[] = {grey, grey, grey};
  ASSERT_EQ(vips_bandjoin(bands, &rgb, 3, nullptr), 0);
  ASSERT_EQ(vips_image_write_to_file(rgb, path.c_str(), nullptr), 0) << vips_error_buffer();
  for (VipsImage* image : {xyz, x, grey, rgb}) g_object_unref(image);
}

std::optional<double> decoded_average(const fs::path& path) {
  start_vips();
  VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
  if (image == nullptr) return std::nullopt;
  double average = 0;
  const int failed = vips_avg(image, &average, nullptr);
  g_object_unref(image);
  if (failed) return std::nullopt;
  return average;
}

const std::string kEps =
    "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 16 12\n%%Title: (Old)\n%%EndComments\n"
    "newpath 0 0 moveto 16 12 lineto stroke\nshowpage\n%%EOF\n";
const std::string kSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"12\"><metadata>"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
    "<dc:title>\n <rdf:Alt>\n  <rdf:li xml:lang=\"x-default\">Old</rdf:li>\n </rdf:Alt>\n</dc:title>\n"
    "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">Old text</rdf:li></rdf:Alt></dc:description>\n"
    "<dc:subject><rdf:Bag><rdf:li>old</rdf:li></rdf:Bag></dc:subject>\n"
    "</rdf:Description></rdf:RDF></x:xmpmeta></metadata>"
    "<rect width=\"16\" height=\"12\" fill=\"#c04000\"/></svg>\n";

// Which value each tag that the arguments set must come back with.
enum class Value { title, description, joined, keywords };
using Expectations = std::vector<std::pair<std::string, Value>>;

const Expectations kXmp = {{"XMP-dc:Title", Value::title},
                           {"XMP-dc:Description", Value::description},
                           {"XMP-dc:Subject", Value::joined}};
const Expectations kExif = {{"IFD0:XPTitle", Value::title},       {"IFD0:XPSubject", Value::description},
                            {"IFD0:XPComment", Value::description}, {"IFD0:XPKeywords", Value::joined},
                            {"IFD0:ImageDescription", Value::description}};
const Expectations kIptc = {{"IPTC:ObjectName", Value::title},
                            {"IPTC:Caption-Abstract", Value::description},
                            {"IPTC:Keywords", Value::keywords}};

Expectations operator+(Expectations a, const Expectations& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

json expected_value(Value value) {
  switch (value) {
    case Value::title: return kTitle;
    case Value::description: return kDescription;
    case Value::joined: return kJoined;
    case Value::keywords: return kKeywords;
  }
  return nullptr;
}

struct RoundTripCase {
  const char* file_name;
  std::function<void(const fs::path&)> make;
  Expectations expected;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.file_name; }

std::optional<json> exiftool_json(const std::string& path) {
  const auto exiftool = platform::find_program_on_search_path("exiftool");
  if (!exiftool) return std::nullopt;
  const auto finished = platform::run_program_collecting_output(exiftool->string(), {"-j", "-G1", "--", path});
  if (!finished || finished->standard_output.empty()) return std::nullopt;
  const json all = json::parse(finished->standard_output, nullptr, false);
  if (!all.is_array() || all.empty()) return std::nullopt;
  return all[0];
}

// A scratch current folder whose bin/exiftool is the installed ExifTool, so the search finds
// exactly that program whatever lies beside the test executable.
class RealExifTool : public ::testing::Test {
 protected:
  ScratchFolder scratch{testing_support::folder_kept_from_others()};
  fs::path cwd = scratch.path() / "cwd";
  fs::path assets = scratch.path() / "assets";
  std::optional<WorkingFolderSwitch> in_cwd;

  void SetUp() override {
    const auto installed = platform::find_program_on_search_path("exiftool");
    ASSERT_TRUE(installed.has_value()) << "ExifTool (libimage-exiftool-perl) is not installed";
    fs::create_directories(cwd / "bin");
    fs::create_directories(assets);
    fs::create_symlink(*installed, cwd / "bin" / "exiftool");
    in_cwd.emplace(cwd);
  }

  std::vector<std::string> write(const std::vector<std::string>& files, const std::string& title,
                                 const std::string& description, const std::vector<std::string>& keywords) {
    ::testing::internal::CaptureStdout();
    const auto result = embed_metadata_in_files(files, title, description, keywords);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(result.has_value()) << result.error();
    std::vector<std::string> lines;
    size_t begin = 0;
    for (size_t end; (end = printed.find('\n', begin)) != std::string::npos; begin = end + 1)
      lines.push_back(printed.substr(begin, end - begin));
    return lines;
  }
};

class RoundTrip : public RealExifTool, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTrip, EveryFieldComesBackAsTypedAndTheImageStillDecodes) {
  const auto& c = GetParam();
  const fs::path file = assets / c.file_name;
  c.make(file);
  const auto average_before = decoded_average(file);

  const auto lines = write({file.string()}, kTitle, kDescription, kKeywords);
  if (file.extension() == ".svg") {
    // ExifTool cannot write SVG: it ends with 1 after "0 image files updated", which is no
    // success. The file then carries only the in-place patch (no packet for SVG).
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "[EXIFTOOL WARN/ERROR] Code Some(1) for " + file.string() + ":");
    EXPECT_EQ(lines[2], "STDOUT:     0 image files updated");
  } else {
    EXPECT_EQ(lines,
              (std::vector<std::string>{lines.at(0), "[EXIFTOOL SUCCESS]: Clean metadata written to " + file.string()}));
  }
  EXPECT_EQ(read_file(file).find("<?xpacket end=\"w\"?>\n", read_file(file).size() - 32), std::string::npos);

  const auto tags = exiftool_json(file.string());
  ASSERT_TRUE(tags.has_value()) << "exiftool -j gave nothing for " << file;
  for (const auto& [tag, value] : c.expected) {
    ASSERT_TRUE(tags->contains(tag)) << tag << " missing in " << tags->dump(1);
    EXPECT_EQ((*tags)[tag], expected_value(value)) << tag;
  }

  if (file.extension() == ".eps") {
    // No raster loader for PostScript here: the drawing itself must be intact.
    EXPECT_NE(read_file(file).find("newpath 0 0 moveto 16 12 lineto stroke\nshowpage\n"), std::string::npos);
  } else {
    ASSERT_TRUE(average_before.has_value()) << vips_error_buffer();
    const auto average_after = decoded_average(file);
    ASSERT_TRUE(average_after.has_value()) << "no longer decodes: " << vips_error_buffer();
    EXPECT_DOUBLE_EQ(*average_after, *average_before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RoundTrip,
    ::testing::Values(
        RoundTripCase{"photo.jpg", make_raster, kXmp + kExif + kIptc},
        RoundTripCase{"photo.png", make_raster, kXmp + kExif + kIptc},
        RoundTripCase{"photo.webp", make_raster, kXmp + kExif},  // WebP has no IPTC block
        RoundTripCase{"vector.eps", [](const fs::path& p) { write_file(p, kEps); }, kXmp + kExif + kIptc},
        // The in-place patch writes one subject item per keyword.
        RoundTripCase{"vector.svg", [](const fs::path& p) { write_file(p, kSvg); },
                      {{"XMP-dc:Title", Value::title},
                       {"XMP-dc:Description", Value::description},
                       {"XMP-dc:Subject", Value::keywords}}}),
    [](const auto& info) {
      std::string name = info.param.file_name;
      for (char& ch : name) if (ch == '.') ch = '_';
      return name;
    });

// ExifTool's default IPTC encoding is Latin-1: "—", the curly quotes and the Cyrillic letters
// would become "?" and "é" a byte that no UTF-8 reader decodes.
TEST_F(RealExifTool, IptcTextIsStoredAsDeclaredUtf8) {
  const std::string text = "café — “Лиса”";
  const fs::path file = assets / "fox.jpg";
  make_raster(file);
  write({file.string()}, text, text, {text});

  const auto tags = exiftool_json(file.string());
  ASSERT_TRUE(tags.has_value());
  EXPECT_EQ((*tags)["IPTC:CodedCharacterSet"], "UTF8");
  EXPECT_EQ((*tags)["IPTC:ObjectName"], text);
  EXPECT_EQ((*tags)["IPTC:Caption-Abstract"], text);
  EXPECT_EQ((*tags)["IPTC:Keywords"], text);

  const ExistingMetadata read_back = read_existing_metadata(file.string());
  EXPECT_EQ(read_back.title, text);
  EXPECT_EQ(read_back.description, text);
  EXPECT_EQ(read_back.keywords, std::vector<std::string>{text});  // a mis-decoded IPTC copy would be a second one
}

TEST_F(RealExifTool, CatalogueReaderGetsTheJpegMetadataBack) {
  const fs::path file = assets / "photo.jpg";
  make_raster(file);
  write({file.string()}, kTitle, kDescription, kKeywords);
  const ExistingMetadata read_back = read_existing_metadata(file.string());
  // ImageDescription carries the description; the title comes back from XPTitle.
  EXPECT_EQ(read_back.title, kTitle);
  EXPECT_EQ(read_back.description, kDescription);
  EXPECT_EQ(read_back.keywords, kKeywords);
}

// Pressing Write Metadata again while a write runs: ExifTool's runs on one file would share its
// temporary file name, and the loser could remove the file. The calls take turns instead.
TEST_F(RealExifTool, ParallelWritesOnOneFileLeaveItWholeWithOneCallsMetadata) {
  const fs::path file = assets / "photo.jpg";
  make_raster(file);
  fs::create_symlink("photo.jpg", assets / "link.jpg");
  const auto average = decoded_average(file);
  ASSERT_TRUE(average.has_value());
  constexpr int kCalls = 4;
  ::testing::internal::CaptureStdout();
  for (int round = 0; round < 2; ++round) {
    std::vector<std::future<std::expected<void, std::string>>> calls;
    for (int call = 0; call < kCalls; ++call) {
      const std::string path = (assets / (call % 2 == 0 ? "photo.jpg" : "link.jpg")).string();
      const std::string name = "call " + std::to_string(call);
      calls.push_back(std::async(std::launch::async, [path, name] {
        return embed_metadata_in_files({path}, name, "about " + name, {name, "kw " + name});
      }));
    }
    for (auto& call : calls) EXPECT_TRUE(call.get().has_value());
    ASSERT_TRUE(fs::is_regular_file(file)) << "round " << round << ": the file was lost";
    const auto tags = exiftool_json(file.string());
    ASSERT_TRUE(tags.has_value());
    const std::string title = tags->value("XMP-dc:Title", "");
    ASSERT_TRUE(title.starts_with("call ")) << tags->dump(1);
    EXPECT_EQ(tags->value("XMP-dc:Description", ""), "about " + title);
    EXPECT_EQ((*tags)["IPTC:Keywords"], json({title, "kw " + title}));
    EXPECT_EQ(tags->value("IFD0:XPTitle", ""), title);
    EXPECT_EQ(decoded_average(file), average);
  }
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(fs::is_symlink(assets / "link.jpg"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(assets)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"link.jpg", "photo.jpg"}));
}

TEST_F(RealExifTool, RelativePathStartingWithDashIsStillAFile) {
  make_raster(cwd / "-Title=x.jpg");
  const auto lines = write({"-Title=x.jpg"}, kTitle, kDescription, kKeywords);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "[EXIFTOOL SUCCESS]: Clean metadata written to -Title=x.jpg");
  const auto tags = exiftool_json((cwd / "-Title=x.jpg").string());
  ASSERT_TRUE(tags.has_value());
  EXPECT_EQ((*tags)["XMP-dc:Title"], kTitle);
}

}  // namespace
}  // namespace tovrin::commands
