// The folder asset listing: which files become records, their fields, siblings and order.

#include "catalogue_fixtures.hpp"
#include "command_call.hpp"
#include "catalogue/asset_address.hpp"
#include "catalogue/folder_assets.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace catalogue_fixtures;
using nlohmann::ordered_json;
using tovrin::commands::asset_address;
using tovrin::commands::AssetFileRecord;
using tovrin::commands::get_folder_assets;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The path an asset address names, with its query (the file's state) cut off.
std::string address_path(const std::string& address) {
  // A string that is not an asset address comes back as readable text, so the comparison that uses
  // it fails and shows the address instead of crashing on the cut below.
  const std::string prefix(tovrin::commands::ASSET_ADDRESS_PREFIX);
  if (!address.starts_with(prefix)) return "not an asset address: " + address;
  // The path runs from the prefix to the first '?'; with no '?', find gives npos, the length is
  // huge and substr takes the rest. For example "%2Ftmp%2Fa.jpg?v=5-7" after the prefix keeps
  // "%2Ftmp%2Fa.jpg".
  const std::string encoded = address.substr(prefix.size(), address.find('?') - prefix.size());
  std::string path;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    // Each "%XY" becomes the byte with hex value XY, and the loop skips the two digits;
    // "%2Ftmp%2Fa.jpg" decodes to "/tmp/a.jpg". A '%' with fewer than two characters after it is
    // copied unchanged.
    if (encoded[i] == '%' && i + 2 < encoded.size()) {
      path += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      path += encoded[i];
    }
  }
  return path;
}

// The address the listing gives for a file in its present state.
std::string address_now(const std::string& path) {
  // The size and modification time come from stat at this moment, so the expected address matches
  // what the listing computes only while the file is left untouched in between.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return "no such file: " + path;
  // The time is passed as whole nanoseconds: 1700000000 s and 123456789 ns give
  // 1700000000123456789, the second number of the "?v=size-time" query.
  return asset_address(path, static_cast<std::uint64_t>(status.st_size),
                       static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec);
}

std::vector<std::string> file_names(const std::vector<AssetFileRecord>& records) {
  std::vector<std::string> names;
  for (const auto& r : records) names.push_back(r.file_name);
  return names;
}

// Returns a pointer into `records` for the first record with that name, or null; it stays valid
// only while that vector lives unchanged.
const AssetFileRecord* find(const std::vector<AssetFileRecord>& records, std::string_view file_name) {
  for (const auto& r : records) {
    if (r.file_name == file_name) return &r;
  }
  return nullptr;
}

class FolderAssets : public ::testing::Test {
 protected:
  ScratchFolder folder;
  // The content is not an image, so a file is listed by its name and extension alone.
  void touch(std::string_view name) { write_file(folder / name, "not really an image"); }
  std::string path(std::string_view name) const { return folder.str() + "/" + std::string(name); }
};

// The record's name and id lower the extension ("IMG_1.jpg", "IMG_1_jpg"), the label keeps it as
// written ("JPG"), and the path is the real one. A raster file is its own pair and preview.
TEST_F(FolderAssets, CapitalExtensionRecord) {
  touch("IMG_1.JPG");
  const auto records = get_folder_assets(folder.str());
  ASSERT_EQ(records.size(), 1u);
  const AssetFileRecord& r = records[0];
  EXPECT_EQ(r.id, "IMG_1_jpg");
  EXPECT_EQ(r.file_name, "IMG_1.jpg");
  EXPECT_EQ(r.file_path, path("IMG_1.JPG"));
  EXPECT_EQ(r.extension, "jpg");
  EXPECT_EQ(r.version_label, "JPG");
  EXPECT_EQ(r.pair_path, path("IMG_1.JPG"));
  ASSERT_TRUE(r.preview_url.has_value());
  EXPECT_EQ(address_path(*r.preview_url), path("IMG_1.JPG"));
  EXPECT_EQ(r.title_en, std::nullopt);
  EXPECT_EQ(r.desc_en, std::nullopt);
  EXPECT_TRUE(r.keywords_en.empty());
}

struct SiblingCase {
  std::string name;
  std::vector<std::string> files;
  std::optional<std::string> pair;  // file name of the sibling of logo.eps
};
// Lets gtest print the case's name instead of the raw bytes of the struct.
void PrintTo(const SiblingCase& c, std::ostream* os) { *os << c.name; }
class Siblings : public ::testing::TestWithParam<SiblingCase> {};

// Without a Creator line the EPS label is "EPS 10". The preview address is the sibling's, or none
// when no sibling qualifies.
TEST_P(Siblings, VectorFileFindsRasterSibling) {
  ScratchFolder folder;
  write_file(folder / "logo.eps", "%!PS-Adobe-3.0 EPSF-3.0\n");
  for (const auto& f : GetParam().files) write_file(folder / f, "x");
  const auto records = get_folder_assets(folder.str());
  const AssetFileRecord* eps = find(records, "logo.eps");
  ASSERT_NE(eps, nullptr);
  const std::optional<std::string> expected =
      GetParam().pair ? std::optional(folder.str() + "/" + *GetParam().pair) : std::nullopt;
  EXPECT_EQ(eps->pair_path, expected);
  EXPECT_EQ(eps->preview_url, expected ? std::optional(address_now(*expected)) : std::nullopt);
  EXPECT_EQ(eps->version_label, "EPS 10");
}

// Among the raster siblings jpg beats jpeg, and jpeg beats png. The stem must match exactly, the
// extension in any case. A webp or another vector file is never taken.
INSTANTIATE_TEST_SUITE_P(
    Pairs, Siblings,
    ::testing::Values(SiblingCase{"JpegBeforePng", {"logo.png", "logo.jpeg"}, "logo.jpeg"},
                      SiblingCase{"JpgBeforeJpeg", {"logo.png", "logo.jpeg", "logo.jpg"}, "logo.jpg"},
                      SiblingCase{"PngAlone", {"logo.png"}, "logo.png"},
                      SiblingCase{"CapitalExtensionStillMatches", {"logo.PNG"}, "logo.PNG"},
                      SiblingCase{"WebpIsNeverASibling", {"logo.webp"}, std::nullopt},
                      SiblingCase{"StemCaseMustMatch", {"Logo.jpg"}, std::nullopt},
                      SiblingCase{"OtherVectorIsNoSibling", {"logo.ai"}, std::nullopt},
                      SiblingCase{"Nothing", {}, std::nullopt}));

// Not listed: ".jpg" (an extension with no stem), "name.", names without an extension, other
// extensions, the folder "pics.jpg", a link to that folder and a dangling link. A link to a file
// is listed under the link's name.
TEST_F(FolderAssets, WhichNamesAreListed) {
  for (const char* name : {"archive.2024.jpg", ".jpg", ".hidden.png", "name.", "README", "notes.txt", "a.WebP",
                           "b.Ai", "c.jpeg", "stra\xC3\x9F" "e.png"}) {
    touch(name);
  }
  std::filesystem::create_directory(folder / "pics.jpg");
  std::filesystem::create_symlink(folder / "c.jpeg", folder / "link.jpg");
  std::filesystem::create_symlink(folder / "pics.jpg", folder / "dirlink.png");
  std::filesystem::create_symlink(folder / "gone.jpg", folder / "dangling.jpg");

  const auto records = get_folder_assets(folder.str());
  // Case is ignored in the order, and '.' sorts before letters, so ".hidden.png" comes first.
  EXPECT_THAT(file_names(records), ElementsAre(".hidden.png", "a.webp", "archive.2024.jpg", "b.ai", "c.jpeg",
                                               "link.jpg", "stra\xC3\x9F" "e.png"));
  // Only the last dot becomes '_' in the id; earlier dots stay.
  EXPECT_EQ(find(records, "archive.2024.jpg")->id, "archive.2024_jpg");
  EXPECT_EQ(find(records, ".hidden.png")->id, ".hidden_png");
  EXPECT_EQ(find(records, "a.webp")->version_label, "WEBP");
  // The "AI 10" label follows the same default as EPS, and with no raster file of the stem "b"
  // there is no pair.
  EXPECT_EQ(find(records, "b.ai")->version_label, "AI 10");
  EXPECT_EQ(find(records, "b.ai")->pair_path, std::nullopt);
}

TEST_F(FolderAssets, SortedWithoutRegardToCase) {
  for (const char* name : {"b.jpg", "A.png", "a.eps"}) touch(name);
  // Compared without case, "a.eps" and "a.png" differ first at 'e' against 'p', so a.eps comes
  // before A.png.
  EXPECT_THAT(file_names(get_folder_assets(folder.str())), ElementsAre("a.eps", "A.png", "b.jpg"));
}

// "Sun.png" and "sun.png" are equal when case is ignored, so they keep their input order (ids 1
// then 3). The result is a.eps(2), b.jpg(0), Sun.png(1), sun.png(3).
TEST(AssetOrder, SortByFileNameIsStable) {
  std::vector<AssetFileRecord> records(4);
  const char* names[] = {"b.jpg", "Sun.png", "a.eps", "sun.png"};
  for (int i = 0; i < 4; ++i) {
    records[i].file_name = names[i];
    records[i].id = std::to_string(i);
  }
  tovrin::commands::sort_assets_by_file_name(records);
  std::vector<std::string> ids;
  for (const auto& r : records) ids.push_back(r.id);
  EXPECT_THAT(ids, ElementsAre("2", "0", "1", "3"));
}

// x.jpg and x.JPG have the same lowered name and give one record. Which of the two paths it keeps
// is not fixed, so either is accepted.
TEST_F(FolderAssets, ExtensionCaseVariantsAreOneRecordButStemCaseVariantsAreTwo) {
  touch("x.jpg");
  touch("x.JPG");
  touch("Sun.png");
  touch("sun.png");
  const auto records = get_folder_assets(folder.str());
  ASSERT_EQ(records.size(), 3u);
  const AssetFileRecord* x = find(records, "x.jpg");
  ASSERT_NE(x, nullptr);
  EXPECT_TRUE(x->file_path == path("x.jpg") || x->file_path == path("x.JPG")) << x->file_path;
  EXPECT_NE(find(records, "Sun.png"), nullptr);
  EXPECT_NE(find(records, "sun.png"), nullptr);
}

// The command answers "[]" for an empty folder, and also below for a path to a file, a missing
// path and an empty string.
TEST_F(FolderAssets, NothingToListGivesEmptyArray) {
  EXPECT_EQ(tovrin::testing_support::call_command("get_folder_assets", {{"folderPath", folder.str()}}).value(), "[]");
  // The file stays in place, so a path to an asset file is asked about while it exists.
  touch("file.jpg");
  for (const std::string& p : {path("file.jpg"), path("missing"), std::string()}) {
    EXPECT_EQ(tovrin::testing_support::call_command("get_folder_assets", {{"folderPath", p}}).value(), "[]") << p;
  }
}

// tiny.jpg breaks off inside its first segment header: the listing still gives its record, with no
// metadata.
TEST_F(FolderAssets, EmbeddedMetadataReachesTheRecords) {
  write_file(folder / "tiny.jpg", "\xFF\xD8\xFF\xE1\x00");
  // In this record the EXIF entry tagged 0x010E becomes title_en, IPTC dataset 120 becomes
  // desc_en, and each dataset 25 adds one keyword, in file order.
  write_file(folder / "beach.jpg",
             jpeg({app1(exif({{0x010E, 2, bytes_of("Sunset \"over\" sea")}})),
                   app13(concat({iptc(120, "Waves\nat dusk"), iptc(25, "sea"), iptc(25, "sun")}))}));
  // The EPS takes its title from the XMP dc:title and its label version from the Creator line,
  // "24.0".
  write_file(folder / "fox.eps",
             "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Adobe Illustrator(R) 24.0\n"
             "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Red fox</rdf:li></rdf:Alt></dc:title>\n");
  write_file(folder / "fox.jpg", "x");

  // The folder is given with a trailing slash, yet the file paths below hold a single slash before
  // each name.
  const std::string answer = tovrin::testing_support::call_command("get_folder_assets", {{"folderPath", folder.str() + "/"}}).value();
  const std::string base = folder.str() + "/";
  const ordered_json expected = ordered_json::parse(R"j([
    {"id": "beach_jpg", "file_name": "beach.jpg", "file_path": "BASEbeach.jpg", "extension": "jpg",
     "version_label": "JPG", "preview_url": "ADDRbeach.jpg", "pair_path": "BASEbeach.jpg",
     "title_en": "Sunset \"over\" sea", "desc_en": "Waves\nat dusk", "keywords_en": ["sea", "sun"]},
    {"id": "fox_eps", "file_name": "fox.eps", "file_path": "BASEfox.eps", "extension": "eps",
     "version_label": "EPS 24.0", "preview_url": "ADDRfox.jpg", "pair_path": "BASEfox.jpg",
     "title_en": "Red fox", "desc_en": null, "keywords_en": []},
    {"id": "fox_jpg", "file_name": "fox.jpg", "file_path": "BASEfox.jpg", "extension": "jpg",
     "version_label": "JPG", "preview_url": "ADDRfox.jpg", "pair_path": "BASEfox.jpg",
     "title_en": null, "desc_en": null, "keywords_en": []},
    {"id": "tiny_jpg", "file_name": "tiny.jpg", "file_path": "BASEtiny.jpg", "extension": "jpg",
     "version_label": "JPG", "preview_url": "ADDRtiny.jpg", "pair_path": "BASEtiny.jpg",
     "title_en": null, "desc_en": null, "keywords_en": []}])j");
  std::string expected_text = expected.dump();
  // The ADDR placeholders are filled at run time because each address holds the file's current
  // size and modification time.
  for (const char* name : {"beach.jpg", "fox.jpg", "tiny.jpg"}) {
    const std::string marker = std::string("ADDR") + name;
    for (std::size_t at; (at = expected_text.find(marker)) != std::string::npos;)
      expected_text.replace(at, marker.size(), address_now(base + name));
  }
  // dump() writes compact JSON with members in the order parsed, so the answer must match the
  // command's text byte for byte.
  for (std::size_t at; (at = expected_text.find("BASE")) != std::string::npos;) expected_text.replace(at, 4, base);
  // Same members in the same order, and the same escaping as a standard JSON writer.
  EXPECT_EQ(answer, expected_text);
}

TEST_F(FolderAssets, ControlCharactersAreEscaped) {
  write_file(folder / "c.jpg", jpeg({app13(concat({iptc(105, "a\x01" "b\x1F" "c\td\\e/f")}))}));
  const std::string answer = tovrin::testing_support::call_command("get_folder_assets", {{"folderPath", folder.str()}}).value();
  EXPECT_NE(answer.find(R"("title_en":"a\u0001b\u001fc\td\\e/f")"), std::string::npos) << answer;
  EXPECT_EQ(ordered_json::parse(answer)[0]["title_en"], "a\x01" "b\x1F" "c\td\\e/f");
}

// The byte 0xFF becomes U+FFFD (EF BF BD) in the name and path, yet the real file is still opened,
// so its title is read. Only file_name lowers ".JPG".
TEST_F(FolderAssets, InvalidUtf8NamesAreLossyButTheFileIsStillRead) {
  write_file(folder / "bad\xFF.JPG", jpeg({app13(iptc(105, "Readable"))}));
  const std::string answer = tovrin::testing_support::call_command("get_folder_assets", {{"folderPath", folder.str()}}).value();
  const auto records = ordered_json::parse(answer);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["file_name"], "bad\xEF\xBF\xBD.jpg");
  EXPECT_EQ(records[0]["file_path"], folder.str() + "/bad\xEF\xBF\xBD.JPG");
  EXPECT_EQ(records[0]["title_en"], "Readable");
}

// The folder is asked for by its lossy name; the listing finds the real folder behind it, and its
// paths keep the lossy form.
TEST_F(FolderAssets, FolderWithAnInvalidUtf8NameIsListedFromItsLossyPath) {
  const std::filesystem::path real = folder.path() / "caf\xE9";
  std::filesystem::create_directories(real);
  write_file(real / "x\xC3.jpg", jpeg({app13(iptc(105, "Inside"))}));
  write_file(real / "plain.png", "not really an image");
  const std::string lossy = folder.str() + "/caf\xEF\xBF\xBD";
  const std::string answer = tovrin::testing_support::call_command("get_folder_assets", {{"folderPath", lossy}}).value();
  const auto records = ordered_json::parse(answer);
  ASSERT_EQ(records.size(), 2u) << answer;
  EXPECT_EQ(records[0]["file_path"], lossy + "/plain.png");
  EXPECT_EQ(records[1]["file_path"], lossy + "/x\xEF\xBF\xBD.jpg");
  EXPECT_EQ(records[1]["title_en"], "Inside");
  // Two folders whose names read alike: which one was meant is unknown, so neither is listed.
  std::filesystem::create_directories(folder.path() / "caf\xE8");
  EXPECT_TRUE(get_folder_assets(lossy).empty());
}

// The page shows a picture under the address the listing gives: one that stays while the file
// does, and changes with the file's size or modification time, so the web view, which keeps
// what an address answered, never shows the old picture of a changed file. Each step below
// changes one of the two from the step before.
TEST_F(FolderAssets, PreviewAddressChangesWithTheFile) {
  write_file(folder / "sea.eps", "%!PS-Adobe-3.0 EPSF-3.0\n");
  const auto address_of = [&](std::string_view name) {
    const auto records = get_folder_assets(folder.str());
    const AssetFileRecord* record = find(records, name);
    return record && record->preview_url ? *record->preview_url : std::string("none");
  };
  struct Step {
    const char* what;
    std::string content;
    // Sets only the modification time; the access time is left as it was (UTIME_OMIT below).
    timespec modified;
  };
  // The contents are 13 and 26 bytes long; steps 3 and 4 keep 26 bytes and change only the time,
  // by 1 ns, then back 86400 s to 1699913600.
  const std::vector<Step> steps = {
      {"first listed", "first picture", {1'700'000'000, 0}},
      {"another size, same time", "the second, longer picture", {1'700'000'000, 0}},
      {"same size, a nanosecond later", "the second, LONGER picture", {1'700'000'000, 1}},
      {"same size, set back a day", "the second, LONGER picture", {1'699'913'600, 1}},
  };
  std::vector<std::string> seen;
  for (const auto& step : steps) {
    write_file(folder / "sea.jpg", step.content);
    const timespec times[2] = {{0, UTIME_OMIT}, step.modified};
    ASSERT_EQ(::utimensat(AT_FDCWD, path("sea.jpg").c_str(), times, 0), 0);
    const std::string now = address_of("sea.jpg");
    EXPECT_EQ(address_path(now), path("sea.jpg")) << step.what;
    // Each step must give an address never seen before, while a second listing of the same state
    // gives the same one.
    EXPECT_EQ(std::find(seen.begin(), seen.end(), now), seen.end()) << step.what << ": " << now;
    EXPECT_EQ(address_of("sea.jpg"), now) << step.what << ": an unchanged file keeps its address";
    EXPECT_EQ(address_of("sea.eps"), now) << step.what << ": a vector file is shown by its sibling's picture";
    seen.push_back(now);
  }
}

// The same percent-encoding as the page's encodeURIComponent, so the scheme reads every path
// back whole: blanks, '#', '?', '%' and non-ASCII stay inside the path; the query comes last.
TEST(AssetAddress, EncodesThePathAsThePageDoes) {
  struct Case {
    std::string path, address;
  };
  // Letters, digits and - _ . ! ~ * ' ( ) stay as they are; '/' becomes %2F, and each byte of a
  // non-ASCII letter gets its own uppercase %XY. "%25" in a name becomes "%2525", so decoding
  // gives back the '%'.
  const std::vector<Case> cases = {
      {"/tmp/a.jpg", "asset://localhost/%2Ftmp%2Fa.jpg?v=5-7"},
      {"/tmp/Mountain Lake.jpg", "asset://localhost/%2Ftmp%2FMountain%20Lake.jpg?v=5-7"},
      {"/tmp/\xD0\x9B\xD0\xB8\xD1\x81\xD0\xB0.jpg", "asset://localhost/%2Ftmp%2F%D0%9B%D0%B8%D1%81%D0%B0.jpg?v=5-7"},
      {"/tmp/a#1?b=%25.png", "asset://localhost/%2Ftmp%2Fa%231%3Fb%3D%2525.png?v=5-7"},
      {"/t/-_.!~*'()&+,;=@$", "asset://localhost/%2Ft%2F-_.!~*'()%26%2B%2C%3B%3D%40%24?v=5-7"},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_address(c.path, 5, 7), c.address) << c.path;
  // Large values are written in full decimal: size 1234567 and time 1700000000123456789 ns.
  EXPECT_EQ(asset_address("/a.jpg", 1234567, 1700000000123456789), "asset://localhost/%2Fa.jpg?v=1234567-1700000000123456789");
}

}  // namespace
