// Real files through the real ExifTool: title, description and keywords full of characters that
// break naive quoting and encodings go in through the metadata command and must come back from
// `exiftool -j` (and, for JPEG, from the catalogue's own reader) exactly as typed, with the image
// data still decoding.

#include "catalogue/existing_metadata.hpp"
#include "embedding/metadata_run.hpp"
#include "embedding_child_process.hpp"
#include "embedding_test_support.hpp"
#include "image_headers.hpp"
#include "platform/process.hpp"
#include "platform/program_paths.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vips/vips.h>

#include <algorithm>
#include <functional>
#include <future>
#include <sys/stat.h>

namespace tovrin::commands {
namespace {

using testing_support::read_file;
using testing_support::ScratchFolder;
using testing_support::WorkingFolderSwitch;
using testing_support::write_file;
namespace fs = std::filesystem;
using nlohmann::json;

// Mixes characters that a shell would expand ($1, $HOME, backquotes), that XML must escape (&, <,
// >, quotes) and that Latin-1 cannot hold (the dash, curly quotes, Cyrillic), so any step that
// quotes or encodes naively changes the value.
const std::string kTitle = "café — “Лиса” & <x> \"q\" $1";
const std::string kDescription = "Рыжая лиса & <b>bold</b> 'single' \"double\" $1 $HOME `id`";
const std::vector<std::string> kKeywords = {"лиса", "R&D", "<tag>", "\"quoted\"", "$1", "café — “Лиса”"};
// The keywords joined with ", " in their given order; tags that hold the list as one string must
// come back as exactly this.
const std::string kJoined = "лиса, R&D, <tag>, \"quoted\", $1, café — “Лиса”";

// Initialises libvips once per process through a static lambda; later calls only repeat the check.
// An ASSERT here ends just this helper, so callers go on unless they test for a fatal failure.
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
  // Band 0 of vips_xyz holds each pixel's x coordinate, so the grey band runs 0 to 47 across every
  // row and the decoded average is 23.5. The output format follows the file extension.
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

// Returns nullopt when the file cannot be opened or averaged. The average walks every pixel, so
// damaged image data fails here even when the header still opens.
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

// Carries an old %%Title to be replaced; its drawing line is what the EPS branch of the round trip
// looks for afterwards.
const std::string kEps =
    "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 16 12\n%%Title: (Old)\n%%EndComments\n"
    "newpath 0 0 moveto 16 12 lineto stroke\nshowpage\n%%EOF\n";
// An SVG whose XMP already holds a title, a description and one subject, so the writer has old
// values to replace rather than new ones to add.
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

// Tags are named with their family-1 group, matching the "-G1" keys that exiftool_json returns.
const Expectations kXmp = {{"XMP-dc:Title", Value::title},
                           {"XMP-dc:Description", Value::description},
                           {"XMP-dc:Subject", Value::joined}};
// Three of these tags must all carry the description; only XPTitle carries the title.
const Expectations kExif = {{"IFD0:XPTitle", Value::title},       {"IFD0:XPSubject", Value::description},
                            {"IFD0:XPComment", Value::description}, {"IFD0:XPKeywords", Value::joined},
                            {"IFD0:ImageDescription", Value::description}};
const Expectations kIptc = {{"IPTC:ObjectName", Value::title},
                            {"IPTC:Caption-Abstract", Value::description},
                            {"IPTC:Keywords", Value::keywords}};

// Appends b after a's entries, keeping both orders and any duplicates; a is taken by value so the
// operands stay unchanged.
Expectations operator+(Expectations a, const Expectations& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Builds the JSON that ExifTool's -j output must match: a string for single values and for joined
// keywords, an array for tags that keep one entry per keyword.
json expected_value(Value value) {
  switch (value) {
    case Value::title: return kTitle;
    case Value::description: return kDescription;
    case Value::joined: return kJoined;
    case Value::keywords: return kKeywords;
  }
  // Reached only for a value outside the enum; a null JSON value equals no tag's value, so such a
  // case fails its comparison.
  return nullptr;
}

// One format under test: the file name gives the extension that picks the format, make writes the
// starting file, and expected lists the tags that must come back.
struct RoundTripCase {
  const char* file_name;
  std::function<void(const fs::path&)> make;
  Expectations expected;
};

// Lets gtest print a case by its file name instead of its raw bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.file_name; }

// Returns nullopt when ExifTool is not found, the run fails, prints nothing, prints no valid JSON
// (parsing does not throw and then yields no array), or yields an empty array. One path goes in,
// so the first object is that file's.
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
  // cwd and assets are sibling folders under this one, so the test files never lie in the folder
  // whose bin holds ExifTool.
  ScratchFolder scratch{testing_support::folder_kept_from_others()};
  fs::path cwd = scratch.path() / "cwd";
  fs::path assets = scratch.path() / "assets";
  // Optional so the switch starts in SetUp, after bin/exiftool exists; declared last, it is
  // destroyed before the paths and the scratch folder.
  std::optional<WorkingFolderSwitch> in_cwd;

  // A missing ExifTool fails every test of the fixture here, before any folder is made.
  void SetUp() override {
    const auto installed = platform::find_program_on_search_path("exiftool");
    ASSERT_TRUE(installed.has_value()) << "ExifTool (libimage-exiftool-perl) is not installed";
    fs::create_directories(cwd / "bin");
    fs::create_directories(assets);
    fs::create_symlink(*installed, cwd / "bin" / "exiftool");
    in_cwd.emplace(cwd);
  }

  // Runs the metadata command with its standard output captured and returns what it printed as
  // lines. Only pieces ending in a newline count: "a\nb\n" gives {"a", "b"}, while "a\nb" gives
  // only {"a"}.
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

// Runs the whole round trip once for each format case listed below.
class RoundTrip : public RealExifTool, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTrip, EveryFieldComesBackAsTypedAndTheImageStillDecodes) {
  const auto& c = GetParam();
  const fs::path file = assets / c.file_name;
  c.make(file);
  // Taken before the run so the pixels can be compared afterwards; EPS has no loader and may give
  // nullopt, which only the raster branch asserts against.
  const auto average_before = decoded_average(file);

  // The command is expected to print exactly two lines on success; the first one's text is not
  // checked.
  const auto lines = write({file.string()}, kTitle, kDescription, kKeywords);
  if (file.extension() == ".svg") {
    // ExifTool cannot write SVG: it ends with 1 after "0 image files updated", which is no
    // success. The file then carries only the in-place patch (no packet for SVG).
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "[EXIFTOOL WARN/ERROR] Code Some(1) for " + file.string() + ":");
    EXPECT_EQ(lines[2], "STDOUT:     0 image files updated");
  } else {
    // lines.at(0) is compared with itself, so this checks that exactly two lines came out and what
    // the second says; at(0) throws if nothing was printed.
    EXPECT_EQ(lines,
              (std::vector<std::string>{lines.at(0), "[EXIFTOOL SUCCESS]: Clean metadata written to " + file.string()}));
  }
  // Searches only the last 32 bytes: a writable XMP packet trailer followed by a newline must not
  // end the file.
  EXPECT_EQ(read_file(file).find("<?xpacket end=\"w\"?>\n", read_file(file).size() - 32), std::string::npos);

  const auto tags = exiftool_json(file.string());
  ASSERT_TRUE(tags.has_value()) << "exiftool -j gave nothing for " << file;
  // Every expected tag must be present with exactly the typed value; tags the case does not list
  // are not checked.
  for (const auto& [tag, value] : c.expected) {
    ASSERT_TRUE(tags->contains(tag)) << tag << " missing in " << tags->dump(1);
    EXPECT_EQ((*tags)[tag], expected_value(value)) << tag;
  }

  // Only the drawing commands are checked for EPS, since no pixels can be compared.
  if (file.extension() == ".eps") {
    // No raster loader for PostScript here: the drawing itself must be intact.
    EXPECT_NE(read_file(file).find("newpath 0 0 moveto 16 12 lineto stroke\nshowpage\n"), std::string::npos);
  } else {
    // Exact equality: rewriting the metadata must leave every decoded pixel value as it was.
    ASSERT_TRUE(average_before.has_value()) << vips_error_buffer();
    const auto average_after = decoded_average(file);
    ASSERT_TRUE(average_after.has_value()) << "no longer decodes: " << vips_error_buffer();
    EXPECT_DOUBLE_EQ(*average_after, *average_before);
  }
}

// WebP cases expect no IPTC tags, and SVG expects XMP only, with keywords as a list.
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
      // gtest names may hold only letters, digits and underscores, so "photo.jpg" becomes
      // "photo_jpg".
      std::string name = info.param.file_name;
      for (char& ch : name) if (ch == '.') ch = '_';
      return name;
    });

// ExifTool's default IPTC encoding is Latin-1: "—", the curly quotes and the Cyrillic letters
// would become "?" and "é" a byte that no UTF-8 reader decodes.
TEST_F(RealExifTool, IptcTextIsStoredAsDeclaredUtf8) {
  // One value serves as title, description and the only keyword, so each IPTC field can be
  // compared with the same text.
  const std::string text = "café — “Лиса”";
  const fs::path file = assets / "fox.jpg";
  make_raster(file);
  write({file.string()}, text, text, {text});

  const auto tags = exiftool_json(file.string());
  ASSERT_TRUE(tags.has_value());
  // The declared character set is what makes readers decode the IPTC bytes as UTF-8.
  EXPECT_EQ((*tags)["IPTC:CodedCharacterSet"], "UTF8");
  EXPECT_EQ((*tags)["IPTC:ObjectName"], text);
  EXPECT_EQ((*tags)["IPTC:Caption-Abstract"], text);
  EXPECT_EQ((*tags)["IPTC:Keywords"], text);

  // The catalogue's reader must see the same text: one keyword, not a second spelling read from
  // the IPTC copy.
  const ExistingMetadata read_back = read_existing_metadata(file.string());
  EXPECT_EQ(read_back.title, text);
  EXPECT_EQ(read_back.description, text);
  EXPECT_EQ(read_back.keywords, std::vector<std::string>{text});  // a mis-decoded IPTC copy would be a second one
}

// Checks the program's own JPEG reader rather than ExifTool's view of the file.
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
  // link.jpg is a relative symlink, so half the calls below name the same file by another path.
  const fs::path file = assets / "photo.jpg";
  make_raster(file);
  fs::create_symlink("photo.jpg", assets / "link.jpg");
  const auto average = decoded_average(file);
  ASSERT_TRUE(average.has_value());
  // Calls 0 and 2 use photo.jpg, calls 1 and 3 use link.jpg; every call writes a different set of
  // values.
  constexpr int kCalls = 4;
  ::testing::internal::CaptureStdout();
  // Two rounds, so the second runs against a file the first round already rewrote.
  for (int round = 0; round < 2; ++round) {
    std::vector<std::future<std::expected<void, std::string>>> calls;
    for (int call = 0; call < kCalls; ++call) {
      const std::string path = (assets / (call % 2 == 0 ? "photo.jpg" : "link.jpg")).string();
      const std::string name = "call " + std::to_string(call);
      // path and name are captured by value, since they go out of scope before the futures are
      // read.
      calls.push_back(std::async(std::launch::async, [path, name] {
        return embed_metadata_in_files({path}, name, "about " + name, {name, "kw " + name});
      }));
    }
    // Every call must succeed; none may lose to another.
    for (auto& call : calls) EXPECT_TRUE(call.get().has_value());
    ASSERT_TRUE(fs::is_regular_file(file)) << "round " << round << ": the file was lost";
    const auto tags = exiftool_json(file.string());
    ASSERT_TRUE(tags.has_value());
    // Whichever call won, all its fields must come from that same call: the description, keywords
    // and XPTitle must all match the title's number.
    const std::string title = tags->value("XMP-dc:Title", "");
    ASSERT_TRUE(title.starts_with("call ")) << tags->dump(1);
    EXPECT_EQ(tags->value("XMP-dc:Description", ""), "about " + title);
    EXPECT_EQ((*tags)["IPTC:Keywords"], json({title, "kw " + title}));
    EXPECT_EQ(tags->value("IFD0:XPTitle", ""), title);
    // The pixels must be unchanged after four overlapping writes.
    EXPECT_EQ(decoded_average(file), average);
  }
  ::testing::internal::GetCapturedStdout();
  // The link must still be a symlink, not replaced by a regular copy of the file.
  EXPECT_TRUE(fs::is_symlink(assets / "link.jpg"));
  // Exactly two names may remain, so no temporary file was left behind.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(assets)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"link.jpg", "photo.jpg"}));
}

// The file lies in the current folder and is named only by a relative path, which looks like an
// ExifTool tag assignment.
TEST_F(RealExifTool, RelativePathStartingWithDashIsStillAFile) {
  make_raster(cwd / "-Title=x.jpg");
  // The success line must quote the name exactly as given, still relative.
  const auto lines = write({"-Title=x.jpg"}, kTitle, kDescription, kKeywords);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "[EXIFTOOL SUCCESS]: Clean metadata written to -Title=x.jpg");
  // Read back by its absolute path, which begins with "/".
  const auto tags = exiftool_json((cwd / "-Title=x.jpg").string());
  ASSERT_TRUE(tags.has_value());
  EXPECT_EQ((*tags)["XMP-dc:Title"], kTitle);
}


// ---------------------------------------------------------------------------------------------
// Files as other programs leave them: XMP with minor faults (a property written twice, empty
// lists), two XMP segments, extended XMP, a packet without its byte-order mark or wrapper, and
// values longer than IPTC's nominal limits. ExifTool must replace the old XMP values and keep
// every value whole.

std::string foreign_xmp(const std::string& properties, bool wrapper = true) {
  // Builds an XMP packet as another program would, declaring the namespaces that the properties
  // below may use; without wrapper it has no xpacket lines at all.
  std::string xmp;
  // The begin attribute keeps its bytes exactly as given.
  if (wrapper) xmp += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
  xmp +=
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Other Program 1.0\">\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
      "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n"
      "    xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\">\n" +
      properties +
      "\n  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n";
  // 200 spaces of padding before the trailer, as packets left writable in place carry.
  if (wrapper) xmp += std::string(200, ' ') + "\n<?xpacket end=\"w\"?>";
  return xmp;
}

// Old values that must disappear: the ForeignFile test checks they are read before the write and
// are nowhere in the file after it.
const std::string kJunkDescription =
    "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">junk old description</rdf:li></rdf:Alt>"
    "</dc:description>\n<dc:subject><rdf:Bag><rdf:li>junk keyword</rdf:li></rdf:Bag></dc:subject>\n";
// As some editors export it: one property twice.
const std::string kRepeatedProperty = kJunkDescription + "<xmp:Rating>1</xmp:Rating>\n<xmp:Rating>1</xmp:Rating>";
// An empty creator sequence, written both self-closed and with an open and close tag.
const std::string kEmptyLists = kJunkDescription +
                                "<dc:creator><rdf:Seq/></dc:creator>\n"
                                "<photoshop:SupplementalCategories><rdf:Seq></rdf:Seq></photoshop:SupplementalCategories>";

// A JPEG segment is FF, marker, then a big-endian length that counts its own two bytes but not the
// marker: 100 bytes of data give a length of 102.
std::string jpeg_segment(unsigned char marker, const std::string& data) {
  std::string segment = {'\xFF', static_cast<char>(marker), 0, 0};
  image_headers::put_be16(segment, 2, static_cast<unsigned>(data.size() + 2));
  return segment + data;
}

std::string xmp_app1(const std::string& xmp) {
  // The XMP namespace is 28 characters; the 29th byte is the terminating NUL, which the explicit
  // length keeps in the string.
  return jpeg_segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + xmp);
}

// The XMP that does not fit one segment, in pieces of the extension's own segment form: its
// GUID (the MD5 of the whole), its full length and each piece's offset.
std::string extended_xmp_app1s(const std::string& guid, const std::string& extension) {
  // Cuts the extension into pieces of at most 60,000 bytes: 90,000-odd bytes give two segments, at
  // offsets 0 and 60000.
  std::string segments;
  for (std::size_t offset = 0; offset < extension.size(); offset += 60000) {
    // The 35-byte namespace with its NUL, the 32-character GUID, then 8 zero bytes for the full
    // length at 67 and the piece's offset at 71.
    std::string head = std::string("http://ns.adobe.com/xmp/extension/\0", 35) + guid + std::string(8, '\0');
    image_headers::put_be32(head, 35 + 32, static_cast<std::uint32_t>(extension.size()));
    image_headers::put_be32(head, 35 + 36, static_cast<std::uint32_t>(offset));
    // substr stops at the end, so the last piece carries only what is left.
    segments += jpeg_segment(0xE1, head + extension.substr(offset, 60000));
  }
  return segments;
}

// GLib returns 32 lowercase hex digits, which must be freed with g_free; they are uppercased here
// and fill the GUID field exactly.
std::string md5_upper_hex(const std::string& data) {
  gchar* sum = g_compute_checksum_for_data(G_CHECKSUM_MD5, reinterpret_cast<const guchar*>(data.data()), data.size());
  std::string hex = sum;
  g_free(sum);
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

// A real JPEG with `segments` put in behind its start (and its JFIF segment, when it has one).
void jpeg_with(const fs::path& path, const std::string& segments) {
  // The JPEG comes from libvips, so its layout decides whether an APP0 segment follows the start
  // marker.
  make_raster(path);
  std::string bytes = read_file(path);
  ASSERT_TRUE(bytes.starts_with("\xFF\xD8"));
  std::size_t at = 2;
  // Skips the APP0 marker's 2 bytes plus its length, which covers itself: a length of 16 puts the
  // new segments at offset 20.
  if (bytes.compare(2, 2, "\xFF\xE0") == 0) at += 2 + ((static_cast<unsigned char>(bytes[4]) << 8) | static_cast<unsigned char>(bytes[5]));
  bytes.insert(at, segments);
  write_file(path, bytes);
}

// A real PNG with an iTXt chunk of XMP behind its header chunk.
void png_with_xmp(const fs::path& path, const std::string& xmp) {
  // A PNG starts with an 8-byte signature followed by the IHDR chunk; the compare checks that
  // chunk's type at offset 12.
  make_raster(path);
  std::string bytes = read_file(path);
  ASSERT_EQ(bytes.compare(12, 4, "IHDR"), 0);
  // An iTXt body: type, keyword, its NUL, compression flag and method (both 0), then an empty
  // language tag and an empty translated keyword, each ending in NUL, 22 bytes in all before the
  // text.
  const std::string body = "iTXt" + std::string("XML:com.adobe.xmp\0\0\0\0\0", 22) + xmp;
  std::string chunk(4, '\0');
  // The length counts only the data, not the 4-byte type, hence size minus 4.
  image_headers::put_be32(chunk, 0, static_cast<std::uint32_t>(body.size() - 4));
  chunk += body + std::string(4, '\0');
  // PNG's CRC covers the type and the data, which is exactly the body.
  image_headers::put_be32(chunk, chunk.size() - 4, image_headers::crc32(body.data(), body.size()));
  // 8 signature bytes plus IHDR's 25 (4 length, 4 type, 13 data, 4 CRC): the chunk goes straight
  // after the header.
  bytes.insert(8 + 25, chunk);
  write_file(path, bytes);
}

// Writes the low count bytes of value, least significant first; count 3 serves VP8X's 24-bit
// fields.
void put_le(std::string& bytes, std::size_t at, std::uint32_t value, int count) {
  for (int i = 0; i < count; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Builds the value from byte 3 down to byte 0: bytes 0A 00 00 00 read as 10.
std::uint32_t get_le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// A real WebP in the extended form with only its image data kept: a VP8X chunk that announces
// XMP, the image data, then the XMP chunk.
void webp_with_xmp(const fs::path& path, const std::string& xmp) {
  // Keeps only the VP8 or VP8L chunks of the libvips output and rebuilds the file around them.
  make_raster(path);  // 48 × 32, no alpha
  const std::string bytes = read_file(path);
  ASSERT_TRUE(bytes.starts_with("RIFF") && bytes.compare(8, 4, "WEBP") == 0);
  std::string image;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    // RIFF chunks pad odd sizes with one byte not counted in the size field: a size of 7 occupies
    // 8 + 7 + 1 = 16 bytes.
    const std::size_t size = get_le32(bytes, at + 4), whole = 8 + size + size % 2;
    if (bytes.compare(at, 4, "VP8 ") == 0 || bytes.compare(at, 4, "VP8L") == 0) image += bytes.substr(at, whole);
    at += whole;
  }
  ASSERT_FALSE(image.empty()) << "no image data in the WebP";
  // The VP8X payload is 10 bytes: a flags byte, three reserved bytes, then width minus 1 and
  // height minus 1 in 24 bits each.
  std::string vp8x = "VP8X" + std::string(14, '\0');
  put_le(vp8x, 4, 10, 4);
  vp8x[8] = 0x04;  // XMP
  // 48 × 32 must match the raster that make_raster writes.
  put_le(vp8x, 12, 48 - 1, 3);
  put_le(vp8x, 15, 32 - 1, 3);
  std::string xmp_chunk = "XMP " + std::string(4, '\0') + xmp;
  put_le(xmp_chunk, 4, static_cast<std::uint32_t>(xmp.size()), 4);
  // The size field keeps the unpadded XMP length; only the chunk gets the pad byte.
  if (xmp.size() % 2 != 0) xmp_chunk += '\0';
  std::string riff = "RIFF" + std::string(4, '\0') + "WEBP" + vp8x + image + xmp_chunk;
  // The RIFF size counts everything after its own 8-byte header.
  put_le(riff, 4, static_cast<std::uint32_t>(riff.size() - 8), 4);
  write_file(path, riff);
}

const std::string kLongTitle = [] {
  std::string title;
  for (int i = 0; i < 100; ++i) title += "Ж";  // 200 bytes; IPTC's ObjectName is nominally 64
  return title;
}();
// 70 bytes, past the nominal limit, to check that no keyword is cut short.
const std::string kLongKeyword = std::string(70, 'k');  // IPTC keywords are nominally 64 bytes
const std::string kLongDescription = [] {
  std::string description;
  for (int i = 0; i < 1100; ++i) description += "д";  // 2,200 bytes; Caption-Abstract is nominally 2,000
  return description;
}();
// A short keyword and a long one, so the list can be checked in order as well as whole.
const std::vector<std::string> kLongKeywords = {"лиса", kLongKeyword};

// has_iptc is false for WebP, which carries no IPTC block, so those checks are skipped for it.
struct ForeignFileCase {
  const char* name;
  const char* file_name;
  std::function<void(const fs::path&)> make;
  bool has_iptc;
};

void PrintTo(const ForeignFileCase& c, std::ostream* os) { *os << c.name; }

class ForeignFile : public RealExifTool, public ::testing::WithParamInterface<ForeignFileCase> {};

// Old XMP in the shapes other programs leave it must be replaced, and values past IPTC's nominal
// limits must come back uncut in every block.
TEST_P(ForeignFile, GetsEveryValueWholeInXmpAndIptc) {
  const auto& c = GetParam();
  const fs::path file = assets / c.file_name;
  c.make(file);
  // The make helpers end with ASSERTs that stop only the helper, so their fatal failures are
  // checked for here.
  if (::testing::Test::HasFatalFailure()) return;
  const auto before = exiftool_json(file.string());
  ASSERT_TRUE(before.has_value());
  // Proves ExifTool reads the built fixture; otherwise a missing "junk" string afterwards would
  // prove nothing.
  ASSERT_EQ(before->value("XMP-dc:Description", ""), "junk old description") << "the fixture's XMP is not read";
  const auto average_before = decoded_average(file);
  ASSERT_TRUE(average_before.has_value()) << vips_error_buffer();

  const auto lines = write({file.string()}, kLongTitle, kLongDescription, kLongKeywords);
  EXPECT_EQ(lines, (std::vector<std::string>{lines.at(0), "[EXIFTOOL SUCCESS]: Clean metadata written to " + file.string()}));

  const auto tags = exiftool_json(file.string());
  ASSERT_TRUE(tags.has_value());
  EXPECT_EQ(tags->value("XMP-dc:Title", ""), kLongTitle);
  EXPECT_EQ(tags->value("XMP-dc:Description", ""), kLongDescription);
  // Checked as one comma-joined string, in the keywords' given order.
  EXPECT_EQ(tags->value("XMP-dc:Subject", ""), "лиса, " + kLongKeyword);
  EXPECT_EQ(tags->value("IFD0:XPTitle", ""), kLongTitle);
  // Searches the raw bytes, so a stale copy that ExifTool no longer reports still fails the test.
  EXPECT_EQ(read_file(file).find("junk old description"), std::string::npos) << "the old XMP was left in place";
  if (c.has_iptc) {
    EXPECT_EQ(tags->value("IPTC:ObjectName", ""), kLongTitle);
    EXPECT_EQ(tags->value("IPTC:Caption-Abstract", ""), kLongDescription);
    EXPECT_EQ((*tags)["IPTC:Keywords"], json(kLongKeywords));
  }
  const auto average_after = decoded_average(file);
  ASSERT_TRUE(average_after.has_value()) << "no longer decodes: " << vips_error_buffer();
  EXPECT_DOUBLE_EQ(*average_after, *average_before);
}

INSTANTIATE_TEST_SUITE_P(
    OtherPrograms, ForeignFile,
    ::testing::Values(
        ForeignFileCase{"JpegRepeatedProperty", "repeated.jpg",
                        [](const fs::path& p) { jpeg_with(p, xmp_app1(foreign_xmp(kRepeatedProperty))); }, true},
        ForeignFileCase{"PngRepeatedProperty", "repeated.png",
                        [](const fs::path& p) { png_with_xmp(p, foreign_xmp(kRepeatedProperty)); }, true},
        ForeignFileCase{"WebpRepeatedProperty", "repeated.webp",
                        [](const fs::path& p) { webp_with_xmp(p, foreign_xmp(kRepeatedProperty)); }, false},
        ForeignFileCase{"JpegEmptyLists", "lists.jpg",
                        [](const fs::path& p) { jpeg_with(p, xmp_app1(foreign_xmp(kEmptyLists))); }, true},
        ForeignFileCase{"PngEmptyLists", "lists.png",
                        [](const fs::path& p) { png_with_xmp(p, foreign_xmp(kEmptyLists)); }, true},
        ForeignFileCase{"JpegTwoXmpSegments", "two.jpg",
                        [](const fs::path& p) {
                          // Two separate standard XMP segments: the first holds the junk values,
                          // the second only a rating.
                          jpeg_with(p, xmp_app1(foreign_xmp(kJunkDescription)) +
                                           xmp_app1(foreign_xmp("<xmp:Rating>3</xmp:Rating>")));
                        },
                        true},
        ForeignFileCase{"JpegExtendedXmp", "extended.jpg",
                        [](const fs::path& p) {
                          // 90,000 bytes of rights, too long for one segment; built without a
                          // wrapper.
                          const std::string extension =
                              foreign_xmp("<dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">" + std::string(90000, 'r') +
                                              "</rdf:li></rdf:Alt></dc:rights>",
                                          false);
                          // The GUID is the MD5 of the whole extension; the main packet names it,
                          // and every extension segment carries it.
                          const std::string guid = md5_upper_hex(extension);
                          // The main packet names the GUID and is followed by every extension
                          // piece.
                          jpeg_with(p, xmp_app1(foreign_xmp(kRepeatedProperty + "\n<xmpNote:HasExtendedXMP>" + guid +
                                                            "</xmpNote:HasExtendedXMP>")) +
                                           extended_xmp_app1s(guid, extension));
                        },
                        true},
        ForeignFileCase{"JpegXmpWithoutWrapper", "bare.jpg",
                        [](const fs::path& p) { jpeg_with(p, xmp_app1(foreign_xmp(kRepeatedProperty, false))); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Values with XML's special characters, written and read back the way the program does it: the
// front end shows what the folder listing read, and writes it again unless the user changes it.
// Three rounds must leave every character as typed.

const std::string kIllustratorEps =
    "%!PS-Adobe-3.1 EPSF-3.0\r\n%%Creator: Adobe Illustrator(R) 24.0\r\n%%Title: (Old.eps)\r\n"
    "%%BoundingBox: 0 0 16 12\r\n%%EndComments\r\n%%BeginMetadata\r\n" +
    [] {
      // Its XML-escaped title reads back as "Old & title".
      std::string xmp = foreign_xmp(
          "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Old &amp; title</rdf:li></rdf:Alt></dc:title>\n"
          "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">Old</rdf:li></rdf:Alt></dc:description>\n"
          "<dc:subject><rdf:Bag><rdf:li>old</rdf:li></rdf:Bag></dc:subject>");
      std::string crlf;
      // Turns every "\n" into "\r\n", matching the line ends of the PostScript around it.
      for (const char c : xmp) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
      return crlf;
    }() +
    "\r\n%%EndMetadata\r\nnewpath 0 0 moveto 16 12 lineto stroke\r\nshowpage\r\n%%EOF\r\n";

// with_exiftool false removes ExifTool from reach, so only the in-place patch can write the file.
struct RereadCase {
  const char* name;
  const char* file_name;
  std::string content;
  bool with_exiftool;
};

void PrintTo(const RereadCase& c, std::ostream* os) { *os << c.name; }

class WrittenAndReread : public RealExifTool, public ::testing::WithParamInterface<RereadCase> {};

// Each round writes back what the previous round read, so any escaping or unescaping that is not
// undone exactly would grow or shrink the values from round to round.
TEST_P(WrittenAndReread, SpecialCharactersStayAsTyped) {
  const auto& c = GetParam();
  std::optional<testing_support::SearchPathSwitch> no_search_path;
  if (!c.with_exiftool) {
    // Removes the linked ExifTool and points the search path at a folder that does not exist, so
    // no ExifTool can be found.
    fs::remove(cwd / "bin" / "exiftool");
    no_search_path.emplace((scratch.path() / "empty").string());
  }
  const fs::path file = assets / c.file_name;
  write_file(file, c.content);
  // Holds "&amp;" and "&#38;" as literal text, which must never come back decoded to "&".
  const std::string title = "Icon (set 2) & badge <b> \"q\" 'a' &amp; &#38;";
  const std::string description = "Fox & hound <i>'quoted'</i> \"double\" — &lt;";
  // What the listing showed after each round; the next round writes it back.
  std::vector<ExistingMetadata> shown;
  ::testing::internal::CaptureStdout();
  for (int round = 0; round < 3; ++round) {
    // Round 0 writes the typed values; each later round writes the last values read back.
    const auto& typed = round == 0 ? ExistingMetadata{title, description, {}} : shown.back();
    const auto result =
        embed_metadata_in_files({file.string()}, typed.title.value_or(""), typed.description.value_or(""), {"R&D"});
    // A failed write stops the rounds; the count check then reports it.
    if (!result) break;
    shown.push_back(read_existing_metadata(file.string()));
  }
  ::testing::internal::GetCapturedStdout();
  // Every round must read back the text exactly as typed, not just the last one.
  ASSERT_EQ(shown.size(), 3u) << "a write failed";
  for (std::size_t round = 0; round < shown.size(); ++round) {
    EXPECT_EQ(shown[round].title, title) << "round " << round + 1;
    EXPECT_EQ(shown[round].description, description) << "round " << round + 1;
  }
  // ExifTool's own view is checked only when it was there to write.
  if (c.with_exiftool) {
    const auto tags = exiftool_json(file.string());
    ASSERT_TRUE(tags.has_value());
    EXPECT_EQ(tags->value("XMP-dc:Title", ""), title);
    EXPECT_EQ(tags->value("XMP-dc:Description", ""), description);
  }
}

// Each vector format runs both with ExifTool and with the patch alone, except plain EPS, which
// runs only with ExifTool.
INSTANTIATE_TEST_SUITE_P(
    Vectors, WrittenAndReread,
    ::testing::Values(RereadCase{"EpsWithExifTool", "plain.eps", kEps, true},
                      RereadCase{"IllustratorEpsWithExifTool", "crlf.eps", kIllustratorEps, true},
                      RereadCase{"IllustratorEpsPatchOnly", "crlf.eps", kIllustratorEps, false},
                      RereadCase{"SvgWithExifTool", "drawing.svg", kSvg, true},
                      RereadCase{"SvgPatchOnly", "drawing.svg", kSvg, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A folder that takes no new file: neither the patch nor ExifTool can write the EPS and SVG
// files, so the write answers an error naming the first of them instead of success. Root writes
// anywhere, so the run happens as "nobody".
TEST_F(RealExifTool, VectorFilesInAFolderThatTakesNoFileAnswerAnError) {
  // Lets the "nobody" user reach the assets folder.
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  const std::vector<fs::path> files = {assets / "drawing.eps", assets / "drawing.svg"};
  write_file(files[0], kIllustratorEps);
  write_file(files[1], kSvg);
  // Both files stay writable by anyone, so only the folder's refusal to take a new file can stop
  // the write.
  for (const auto& file : files) ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  // No one but root can now make a file in the assets folder.
  ASSERT_EQ(::chmod(assets.c_str(), 0555), 0);

  // Runs in a child process so the change of user does not stay with the test process; it returns
  // nothing if the call does not finish within 60 seconds.
  const auto reported = testing_support::run_in_child(
      [&] {
        if (!testing_support::become_nobody()) return std::string("could not give up root");
        // Both files are written in one call; the answer must name the first file.
        const auto result = embed_metadata_in_files({files[0].string(), files[1].string()}, kTitle, kDescription, kKeywords);
        return result ? std::string("answered success") : result.error();
      },
      std::chrono::seconds(60));
  ::chmod(assets.c_str(), 0755);
  // Permissions are restored before this check, so the scratch folder can be removed even on
  // failure.
  ASSERT_TRUE(reported.has_value()) << "the call did not come back";
  EXPECT_EQ(*reported, "Failed to write metadata to " + files[0].string() + ": Permission denied");
  // Neither file may change at all.
  EXPECT_EQ(read_file(files[0]), kIllustratorEps);
  EXPECT_EQ(read_file(files[1]), kSvg);
  // Only the two files may remain in the folder, so no temporary file was left.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(assets)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"drawing.eps", "drawing.svg"}));
}

}  // namespace
}  // namespace tovrin::commands
