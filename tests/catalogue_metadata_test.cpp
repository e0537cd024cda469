// The existing-metadata reader: JPEG segment walk, IPTC datasets, EXIF IFD0 text tags, XMP text.

#include "catalogue_fixtures.hpp"
#include "catalogue/existing_metadata.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace catalogue_fixtures;
using tovrin::commands::ExistingMetadata;
using tovrin::commands::find_xmp_value;
using tovrin::commands::METADATA_READ_LIMIT;
using tovrin::commands::read_existing_metadata;
using tovrin::commands::read_existing_metadata_from_bytes;
using tovrin::commands::read_xp_tag_text;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// TIFF field types: 2 is ASCII and 1 is BYTE; the XP tags store UTF-16LE units as BYTE arrays.
constexpr std::uint16_t ASCII = 2, BYTE = 1;

// The description cases trim NULs and spaces at both ends: "ab\0 " gives "ab", "\0\0abc" gives
// "abc", and a value of only NULs and spaces gives nothing.
IfdEntry description(std::string_view text) { return {0x010E, ASCII, bytes_of(text)}; }
// 0x9C9B is XPTitle, 0x9C9F XPSubject and 0x9C9E XPKeywords; the cases below also use 0x9C9C
// (XPComment) and 0x9C9D (XPAuthor), which the reader ignores.
IfdEntry xp_title(std::u16string_view text) { return {0x9C9B, BYTE, xp(text)}; }
IfdEntry xp_subject(std::u16string_view text) { return {0x9C9F, BYTE, xp(text)}; }
IfdEntry xp_keywords(std::u16string_view text) { return {0x9C9E, BYTE, xp(text)}; }

// An empty optional means nothing was found; keywords are listed in the order they are found.
struct MetadataCase {
  std::string name;
  Bytes file;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::vector<std::string> keywords;
};

void PrintTo(const MetadataCase& c, std::ostream* os) { *os << c.name; }

class ReaderCases : public ::testing::TestWithParam<MetadataCase> {};

TEST_P(ReaderCases, FindsWhatTheBytesHold) {
  const MetadataCase& c = GetParam();
  // Trimming removes characters with the Unicode White_Space property (NBSP, EM SPACE, ideographic
  // space) but keeps U+200B, which lacks it.
  const ExistingMetadata found = read_existing_metadata_from_bytes(c.file);
  EXPECT_EQ(found.title, c.title);
  EXPECT_EQ(found.description, c.description);
  EXPECT_THAT(found.keywords, ElementsAreArray(c.keywords));
}

// A text header; files that begin as text get the XMP step, as the XMP cases below show.
const std::string EPS_HEAD = "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Adobe Illustrator(R) 24.0\n";
// The title is padded with spaces and a tab and the description holds "&amp;"; dc:subject is not
// read as keywords, so XmpFromTextFileTrimmedAndEntitiesDecoded expects none.
const std::string XMP_FOX = EPS_HEAD +
                            "<x:xmpmeta><rdf:RDF><rdf:Description>\n"
                            "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">  Red fox \t</rdf:li></rdf:Alt></dc:title>\n"
                            "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">Fox &amp; hound</rdf:li>"
                            "</rdf:Alt></dc:description>\n"
                            "<dc:subject><rdf:Bag><rdf:li>fox</rdf:li></rdf:Bag></dc:subject>\n"
                            "</rdf:Description></rdf:RDF></x:xmpmeta>\n";

// An APP13 segment whose data is given as is, without the Photoshop signature and 8BIM resource
// that app13 adds.
Bytes app13_raw(const Bytes& data) { return segment(0xED, data); }

// Invalid UTF-8 gives one U+FFFD per maximal subpart: E2 82 without its last byte is one subpart,
// F0 80 is two because 80 cannot follow F0, and ED A0 80 (a surrogate's encoding) is three.
std::string fffd(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "\xEF\xBF\xBD";
  return out;
}

// Title and description come from the first source in segment order with a non-blank value; an
// earlier IPTC Headline (2:105) beats a later EXIF value and the other way round. In one IFD0,
// XPTitle outranks ImageDescription, and XPSubject gives the description. Keywords from 2:25 and
// from XPKeywords split at ';' or ',' are gathered, with blanks and exact duplicates dropped and
// case variants kept. Only text files get the XMP step.
INSTANTIATE_TEST_SUITE_P(
    Sources, ReaderCases,
    ::testing::Values(
        MetadataCase{"ExifDescriptionBeforeIptcHeadlineWins",
                     jpeg({app1(exif({description("Sunset")})), app13(iptc(105, "Beach"))}), "Sunset", {}, {}},
        MetadataCase{"IptcHeadlineBeforeExifDescriptionWins",
                     jpeg({app13(iptc(105, "Beach")), app1(exif({description("Sunset")}))}), "Beach", {}, {}},
        MetadataCase{"KeywordsGatheredAcrossSourcesWithoutDuplicates",
                     jpeg({app13(iptc(25, "dog")), app1(exif({xp_keywords(u"cat; dog,cat;;")}))}), {}, {},
                     {"dog", "cat"}},
        MetadataCase{"KeywordsDifferingInCaseAreBothKept",
                     jpeg({app13(iptc(25, "Cat")), app1(exif({xp_keywords(u"cat")}))}), {}, {}, {"Cat", "cat"}},
        MetadataCase{"AllThreeIptcDatasets",
                     jpeg({app13(concat({iptc(25, "sea"), iptc(105, " Head "), iptc(120, "Caption"),
                                          iptc(25, "sand"), iptc(25, "sea"), iptc(116, "Copyright")}))}),
                     "Head", "Caption", {"sea", "sand"}},
        MetadataCase{"EmptyAndBlankIptcValuesCountAsNotFound",
                     jpeg({app13(concat({iptc(105, ""), iptc(105, " \xE3\x80\x80\t"), iptc(105, "Second"),
                                          iptc(25, "  ")}))}),
                     "Second", {}, {}},
        MetadataCase{"WhiteSpacePropertyTrimmedButZeroWidthSpaceKept",
                     jpeg({app13(concat({iptc(105, "\xC2\xA0\xE2\x80\x83Title\xE3\x80\x80"),
                                          iptc(120, "\xE2\x80\x8B" "Desc")}))}),
                     "Title", "\xE2\x80\x8B" "Desc", {}},
        MetadataCase{"InvalidUtf8BecomesOneReplacementPerMaximalSubpart",
                     jpeg({app13(concat({iptc(105, "a\xE2\x82" "b"), iptc(120, "x\xF0\x80y\xFF")}))}),
                     "a\xEF\xBF\xBD" "b", "x\xEF\xBF\xBD\xEF\xBF\xBDy\xEF\xBF\xBD", {}},
        // Lead bytes whose second byte lies outside the range they allow, a surrogate's encoding,
        // and the bytes that can only begin an overlong form: each byte is its own invalid subpart.
        MetadataCase{"OverlongThreeByteStartIsTwoReplacements",
                     jpeg({app13(iptc(105, "a\xE0\x80" "b"))}), "a" + fffd(2) + "b", {}, {}},
        MetadataCase{"EncodedSurrogateIsThreeReplacements",
                     jpeg({app13(iptc(105, "a\xED\xA0\x80" "b"))}), "a" + fffd(3) + "b", {}, {}},
        MetadataCase{"BeyondU10ffffIsTwoReplacements",
                     jpeg({app13(iptc(105, "a\xF4\x90" "b"))}), "a" + fffd(2) + "b", {}, {}},
        MetadataCase{"C0AndC1AreOneReplacementEach",
                     jpeg({app13(concat({iptc(105, "a\xC0" "b"), iptc(120, "c\xC1\x81" "d")}))}),
                     "a" + fffd(1) + "b", "c" + fffd(2) + "d", {}},
        MetadataCase{"IptcFoundBehindBare8bimSignature",
                     jpeg({app13_raw(concat({bytes_of("8BIM"), iptc(105, "Bare")}))}), "Bare", {}, {}},
        MetadataCase{"App13WithoutSignatureIsSkippedAndWalkGoesOn",
                     jpeg({app13_raw(concat({bytes_of("Photoshop 3.1"), Bytes{std::byte{0}}, iptc(105, "No")})),
                           app13(iptc(120, "Yes"))}),
                     {}, "Yes", {}},
        MetadataCase{"PhotoshopSignatureNeedsItsZeroByte",
                     jpeg({app13_raw(concat({bytes_of("Photoshop 3.0 "), iptc(105, "No")}))}), {}, {}, {}},
        MetadataCase{"XpTitleOutranksImageDescriptionOfTheSameDirectory",
                     jpeg({app1(exif({description("Over the bay"), xp_title(u"Dusk"), xp_subject(u"  Over the bay ")}))}),
                     "Dusk", "Over the bay", {}},
        MetadataCase{"ImageDescriptionIsTheTitleWithoutXpTitle",
                     jpeg({app1(exif({description("Dusk"), xp_subject(u"  Over the bay ")}))}),
                     "Dusk", "Over the bay", {}},
        MetadataCase{"EarlierIptcHeadlineOutranksBoth",
                     jpeg({app13(iptc(105, "Beach")), app1(exif({description("Sunset"), xp_title(u"Dusk")}))}),
                     "Beach", {}, {}},
        MetadataCase{"XpCommentAndAuthorAreIgnored",
                     jpeg({app1(exif({{0x9C9C, BYTE, xp(u"comment")}, {0x9C9D, BYTE, xp(u"author")}}))}), {}, {}, {}},
        MetadataCase{"XpTitleInBigEndianTiffStillLittleEndianUnits",
                     jpeg({app1(exif({xp_title(u"Gr\u00fc\u00dfe")}, false))}), "Gr\xC3\xBC\xC3\x9F" "e", {}, {}},
        MetadataCase{"BigEndianImageDescription",
                     jpeg({app1(exif({description("Harbour lights")}, false))}), "Harbour lights", {}, {}},
        MetadataCase{"InlineDescriptionWithTrailingNul", jpeg({app1(exif({description(std::string_view("abc\0", 4))}))}),
                     "abc", {}, {}},
        MetadataCase{"DescriptionOfNulsAndSpacesGivesNone",
                     jpeg({app1(exif({description(std::string_view("\0\0   \0\0", 7))}))}), {}, {}, {}},
        MetadataCase{"DescriptionOfSpaceNulSpaceGivesNone",
                     jpeg({app1(exif({description(std::string_view(" \0 ", 3))}))}), {}, {}, {}},
        MetadataCase{"DescriptionWithLeadingNuls", jpeg({app1(exif({description(std::string_view("\0\0abc", 5))}))}),
                     "abc", {}, {}},
        MetadataCase{"DescriptionWithNulThenSpaceAtTheEnd",
                     jpeg({app1(exif({description(std::string_view("ab\0 ", 4))}))}), "ab", {}, {}},
        MetadataCase{"XpSurrogates",
                     jpeg({app1(exif({xp_title(u"\U0001F98A fox"), xp_subject(u"a\xD800z")}))}),
                     "\xF0\x9F\xA6\x8A fox", "a\xEF\xBF\xBDz", {}},
        MetadataCase{"XpKeywordsOnlySeparatorsGiveNone", jpeg({app1(exif({xp_keywords(u" ; , ;")}))}), {}, {}, {}},
        MetadataCase{"ShortExifSegmentSkippedAndWalkGoesOn",
                     jpeg({segment(0xE1, concat({bytes_of(std::string_view("Exif\0\0II*\0\x08\0\0", 13))})),
                           app13(iptc(105, "After"))}),
                     "After", {}, {}},
        MetadataCase{"XmpFromTextFileTrimmedAndEntitiesDecoded", bytes_of(XMP_FOX), "Red fox", "Fox & hound", {}},
        MetadataCase{"XmpDescriptionBeforeTitleFindsBoth",
                     bytes_of(EPS_HEAD +
                              "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">A fox at dusk</rdf:li>"
                              "</rdf:Alt></dc:description>\n"
                              "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Fox</rdf:li></rdf:Alt></dc:title>\n"),
                     "Fox", "A fox at dusk", {}},
        MetadataCase{"JpegNeverGetsXmpStep",
                     jpeg({segment(0xFE, bytes_of("<dc:title><rdf:Alt><rdf:li>Hidden</rdf:li></rdf:Alt></dc:title>"))}),
                     {}, {}, {}},
        MetadataCase{"PngNeverGetsXmpStep",
                     concat({Bytes{std::byte{0x89}}, bytes_of("PNG\r\n\x1a\n"), bytes_of(XMP_FOX), app13(iptc(105, "x"))}),
                     {}, {}, {}}));

// The case above that needs a hand-made segment: its value claims more bytes than remain.
TEST(IptcDatasets, ValueRunningPastSegmentEndIsCutThere) {
  // The dataset size bytes 01 00 claim 256 bytes, but only the five bytes of "Trunc" follow, so
  // the value is cut at the end of the data.
  Bytes data = concat({bytes_of("8BIM"), Bytes{std::byte{0x1C}, std::byte{0x02}, std::byte{105}, std::byte{0x01},
                                                std::byte{0x00}},
                       bytes_of("Trunc")});
  ExistingMetadata found = read_existing_metadata_from_bytes(jpeg({segment(0xED, data)}));
  EXPECT_EQ(found.title, "Trunc");

  ExistingMetadata direct;
  // The data still starts with "8BIM", so read_iptc_datasets must find the datasets behind that
  // signature when called directly.
  tovrin::commands::read_iptc_datasets(data, direct);
  EXPECT_EQ(direct.title, "Trunc");
}

TEST(IptcDatasets, SkipsOverTheValueOfAnUnusedDataset) {
  // The value of 2:116 holds bytes that look like a Headline dataset; they are not one.
  const Bytes fake_headline = iptc(105, "Fake");
  // The five header bytes and "Fake" become the value of 2:116; only a reader that steps over each
  // value by its size skips them, while one scanning for 1C 02 would take "Fake".
  const std::string inner(reinterpret_cast<const char*>(fake_headline.data()), fake_headline.size());
  ExistingMetadata found;
  tovrin::commands::read_iptc_datasets(concat({iptc(116, inner), iptc(105, "Real")}), found);
  EXPECT_EQ(found.title, "Real");
}

// Walk-level defects: each ends or skips as documented, and what came before stays.
struct WalkCase {
  std::string name;
  Bytes file;
  std::optional<std::string> title;
  std::optional<std::string> description;
};
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }
class WalkCases : public ::testing::TestWithParam<WalkCase> {};

// walk_jpeg_segments is called directly, so each case checks the walk itself and not the XMP step.
TEST_P(WalkCases, StopsOrSkipsAsDocumented) {
  const WalkCase& c = GetParam();
  ExistingMetadata walked;
  tovrin::commands::walk_jpeg_segments(c.file, walked);
  EXPECT_EQ(walked.title, c.title);
  EXPECT_EQ(walked.description, c.description);
}

// Keeps the first count bytes, cutting a segment short.
Bytes first_bytes(Bytes bytes, std::size_t count) {
  bytes.resize(count);
  return bytes;
}

// Builds bytes from small integers, for markers and lengths written by hand.
Bytes raw(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

// A length below 2 cannot count its own field and ends the walk, as do start of scan and end of
// image; bytes other than FF between segments are passed over, FF FF is read as a marker with a
// length, and a segment running past the data ends the walk while one ending exactly at the end is
// read.
INSTANTIATE_TEST_SUITE_P(
    Segments, WalkCases,
    ::testing::Values(
        WalkCase{"LengthZeroEndsWalk",
                 concat({SOI, app13(iptc(105, "Kept")), raw({0xFF, 0xE0, 0x00, 0x00}), app13(iptc(120, "Lost"))}),
                 "Kept", {}},
        WalkCase{"LengthOneEndsWalk",
                 concat({SOI, app13(iptc(105, "Kept")), raw({0xFF, 0xE0, 0x00, 0x01}), app13(iptc(120, "Lost"))}),
                 "Kept", {}},
        WalkCase{"StartOfScanEndsWalk", concat({SOI, app13(iptc(105, "Kept")), SCAN, app13(iptc(120, "Lost"))}),
                 "Kept", {}},
        WalkCase{"EndOfImageEndsWalk", concat({SOI, raw({0xFF, 0xD9}), app13(iptc(105, "Lost")), raw({0, 0, 0, 0})}),
                 {}, {}},
        WalkCase{"BytesBetweenSegmentsSkipped",
                 concat({SOI, raw({0x00, 0x11, 0x22}), app13(iptc(105, "Found")), raw({0x7F}), app13(iptc(120, "Too"))}),
                 "Found", "Too"},
        WalkCase{"FillBytesReadAsMarkerWithLength",
                 // FF FF 00 04 is a "segment" of two data bytes; the APP13 right after it is read.
                 concat({SOI, raw({0xFF, 0xFF, 0x00, 0x04, 0xAB, 0xCD}), app13(iptc(105, "After fill"))}), "After fill",
                 {}},
        WalkCase{"FillByteSwallowsTheNextMarker",
                 // FF FF FF ED …: the second FF is the marker and ED 00 the length, so the APP13 is lost.
                 concat({SOI, raw({0xFF}), app13(iptc(105, "Lost"))}), {}, {}},
        WalkCase{"SegmentRunningPastEndEndsWalk",
                 concat({SOI, app13(iptc(105, "Kept")),
                         first_bytes(app13(iptc(120, "Cut")), app13(iptc(120, "Cut")).size() - 1)}),
                 "Kept", {}},
        WalkCase{"SegmentEndingExactlyAtEndIsRead", concat({SOI, app13(iptc(105, "Last"))}), "Last", {}},
        WalkCase{"MarkerInLastFourBytesEndsWalk",
                 // A minimal APP13 of two data bytes would need q + 4 < n; here q + 4 == n.
                 concat({SOI, app13(iptc(105, "Kept")), raw({0xFF, 0xED, 0x00, 0x02})}), "Kept", {}},
        WalkCase{"IfdOffsetOutsideTiffGivesNothingAndWalkGoesOn",
                 concat({SOI,
                         app1(concat({bytes_of(std::string_view("Exif\0\0II*\0", 10)), raw({0xFF, 0, 0, 0}),
                                      raw({1, 0, 0x0E, 0x01, 2, 0, 4, 0, 0, 0, 'a', 'b', 'c', 0})})),
                         app13(iptc(120, "Next"))}),
                 {}, "Next"}));

TEST(ExifIfd0, EntryNotWhollyInsideEndsTheDirectory) {
  // Count 2, but the second entry is cut off: only the first is read.
  Bytes data = exif({xp_subject(u"first"), description("second")});
  // Two entries end the directory at 6 ("Exif\0\0") + 8 (TIFF header) + 2 (count) + 24 (two
  // 12-byte entries) = 40 bytes; keeping 39 leaves the second entry one byte short.
  const std::size_t tiff_directory_end = 6 + 8 + 2 + 24;
  Bytes cut(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(tiff_directory_end - 1));
  ExistingMetadata found;
  tovrin::commands::read_exif_ifd0(cut, found);
  EXPECT_EQ(found.title, std::nullopt);
  // The first entry's value lay behind the directory, so it is now outside too.
  EXPECT_EQ(found.description, std::nullopt);

  ExistingMetadata whole;
  tovrin::commands::read_exif_ifd0(data, whole);
  // With all bytes present, the XP subject fills the description and ImageDescription the title.
  EXPECT_EQ(whole.description, "first");
  EXPECT_EQ(whole.title, "second");

  // An entry that fits while the next does not: the fitting one is used.
  Bytes first_only = exif({description("abcd"), xp_subject(u"x")});
  // 39 bytes again: the first entry ends at 28 and holds "abcd" in its own four-byte field, while
  // the second, with its inline xp(u"x"), would need bytes up to 40.
  first_only.resize(6 + 8 + 2 + 12 + 11);
  ExistingMetadata partial;
  tovrin::commands::read_exif_ifd0(first_only, partial);
  EXPECT_EQ(partial.title, "abcd");
  EXPECT_EQ(partial.description, std::nullopt);
}

// The last entry may end exactly where the segment's data end (no next-directory offset
// after it): it lies wholly inside and is read, in either byte order and through the walk.
TEST(ExifIfd0, EntryEndingExactlyAtTheDataEndIsRead) {
  // 28 bytes: header, count and one entry with no next-directory offset; "abc" and xp(u"A") both
  // fit the four-byte field, so nothing lies beyond.
  constexpr std::size_t kEntryEnd = 6 + 8 + 2 + 12;
  for (const bool little : {true, false}) {
    for (const IfdEntry& entry : {description("abc"), xp_title(u"A")}) {
      Bytes data = exif({entry}, little);
      data.resize(kEntryEnd);
      ExistingMetadata direct;
      tovrin::commands::read_exif_ifd0(data, direct);
      // Tag 0x010E is ImageDescription, which becomes the title when no XP title is present.
      const std::string expected = entry.tag == 0x010E ? "abc" : "A";
      EXPECT_EQ(direct.title, expected) << (little ? "II " : "MM ") << entry.tag;

      ExistingMetadata walked;
      // The same bytes inside an APP1 must give the same title through the walk.
      tovrin::commands::walk_jpeg_segments(jpeg({app1(data)}), walked);
      EXPECT_EQ(walked.title, expected) << (little ? "II " : "MM ") << entry.tag;

      // One byte fewer and the entry is no longer inside.
      data.pop_back();
      ExistingMetadata cut;
      tovrin::commands::read_exif_ifd0(data, cut);
      EXPECT_EQ(cut.title, std::nullopt) << (little ? "II " : "MM ") << entry.tag;
    }
  }
}

TEST(ExifIfd0, ValueBoundsDifferBetweenDescriptionAndXpTags) {
  // ImageDescription whose value runs past T is cut at T's end; an XP tag running past gives nothing.
  Bytes data = exif({{0x010E, ASCII, bytes_of("Cut short"), 50}, {0x9C9F, BYTE, xp(u"past end"), 200}});
  ExistingMetadata found;
  tovrin::commands::read_exif_ifd0(data, found);
  ASSERT_TRUE(found.title.has_value());
  // The directory is followed by both values; the description's bytes run on into the XP value.
  EXPECT_TRUE(found.title->starts_with("Cut short")) << *found.title;
  EXPECT_EQ(found.description, std::nullopt);

  // A description offset at or past T gives nothing, and a later XP title is still read.
  Bytes outside = exif({{0x010E, ASCII, bytes_of("Nowhere!"), -1, 5000}, xp_title(u"Later")});
  ExistingMetadata later;
  tovrin::commands::read_exif_ifd0(outside, later);
  EXPECT_EQ(later.title, "Later");
}

TEST(ExifIfd0, ShortXpValuesLiveInTheEntry) {
  // Four bytes: one unit "A" and the zero unit, kept in the entry's own value field.
  ExistingMetadata found;
  tovrin::commands::read_exif_ifd0(exif({xp_title(u"A")}), found);
  EXPECT_EQ(found.title, "A");
  // Count 0 gives nothing even when the field holds bytes.
  ExistingMetadata none;
  // The count is 0 while the four-byte field still holds "B" and its zero unit.
  tovrin::commands::read_exif_ifd0(exif({{0x9C9B, BYTE, xp(u"B"), 0}}), none);
  EXPECT_EQ(none.title, std::nullopt);
}

TEST(XpTagText, PairsLittleEndianStopsAtZeroIgnoresOddByte) {
  // Units are byte pairs read low byte first (42 01 is 0x0142), the zero unit ends the text, and
  // the lone byte of an odd-length value is ignored.
  EXPECT_THAT(read_xp_tag_text(raw({0x41, 0x00, 0x42, 0x01, 0x00, 0x00, 0x43, 0x00})), ElementsAre(0x0041, 0x0142));
  EXPECT_THAT(read_xp_tag_text(raw({0x41, 0x00, 0x42})), ElementsAre(0x0041));
  EXPECT_TRUE(read_xp_tag_text(raw({0x00, 0x00, 0x41, 0x00})).empty());
}

struct XmpCase {
  std::string name;
  std::string text;
  std::optional<std::string> value;
};
void PrintTo(const XmpCase& c, std::ostream* os) { *os << c.name; }
class XmpValueCases : public ::testing::TestWithParam<XmpCase> {};

// find_xmp_value gets the exact opening and closing literals of the element to search in.
TEST_P(XmpValueCases, FindsFirstListItemInsideTheElement) {
  EXPECT_EQ(find_xmp_value(GetParam().text, "<dc:title>", "</dc:title>"), GetParam().value);
}

// Only the exact opening literal matches; the value is the first rdf:li item that both starts and
// ends before the closing literal, decoded and then trimmed, and an item that is blank after that
// counts as absent.
INSTANTIATE_TEST_SUITE_P(
    Xmp, XmpValueCases,
    ::testing::Values(
        XmpCase{"AltWithLanguage", "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\"> Red fox </rdf:li></rdf:Alt></dc:title>",
                "Red fox"},
        XmpCase{"FirstItemWins", "<dc:title><rdf:Seq><rdf:li>one</rdf:li><rdf:li>two</rdf:li></rdf:Seq></dc:title>", "one"},
        XmpCase{"OpeningElementWithAttributesDoesNotMatch", "<dc:title x=\"1\"><rdf:li>no</rdf:li></dc:title>", {}},
        XmpCase{"NoClosingLiteral", "<dc:title><rdf:li>open</rdf:li>", {}},
        XmpCase{"ItemOutsideTheElementIsNotUsed", "<dc:title>bare</dc:title><rdf:li>later</rdf:li>", {}},
        XmpCase{"ItemEndOutsideTheElement", "<dc:title><rdf:li>a</dc:title></rdf:li>", {}},
        XmpCase{"BlankItem", "<dc:title><rdf:li> \n </rdf:li></dc:title>", {}},
        XmpCase{"EntityAndCharacterReferenceDecoded", "<dc:title><rdf:li>A &amp; B &#233;</rdf:li></dc:title>",
                "A & B \u00E9"},
        XmpCase{"DecodedWhiteSpaceIsTrimmed", "<dc:title><rdf:li>&#32;Fox&#x9;&#xA0;</rdf:li></dc:title>", "Fox"},
        XmpCase{"OnlyDecodedWhiteSpaceIsNoValue", "<dc:title><rdf:li>&#32;&#x0A;</rdf:li></dc:title>", {}},
        XmpCase{"EscapedTagIsTextNotTheItemsEnd", "<dc:title><rdf:li>a &lt;/rdf:li&gt; b</rdf:li></dc:title>",
                "a </rdf:li> b"},
        XmpCase{"CaseSensitive", "<DC:TITLE><rdf:li>x</rdf:li></DC:TITLE>", {}}));

// XML references in a value: what a conforming XML reader makes of them, and every reference
// it would refuse kept exactly as written.
struct ReferenceCase {
  std::string name;
  std::string written;
  std::string decoded;
};
void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.name; }
class XmlReferenceCases : public ::testing::TestWithParam<ReferenceCase> {};

// decode_xml_references decodes the text in a single pass, as DecodedOnceOnly shows.
TEST_P(XmlReferenceCases, DecodesValidReferencesOnly) {
  EXPECT_EQ(tovrin::commands::decode_xml_references(GetParam().written), GetParam().decoded);
}

// Only the five predefined entities and character references with a lower-case 'x' are decoded; a
// reference is decoded only when its value is a valid XML character (tab, LF, CR, U+0020 to
// U+D7FF, U+E000 to U+FFFD, U+10000 to U+10FFFF), so NUL, other C0 controls, surrogates, U+FFFE
// and U+FFFF stay as written. An unfinished '&' is kept, and scanning resumes at the next '&':
// "&#&#65;" becomes "&#A".
INSTANTIATE_TEST_SUITE_P(
    Xml, XmlReferenceCases,
    ::testing::Values(
        ReferenceCase{"PredefinedEntities", "Icon (set 2) &amp; badge &lt;b&gt; &quot;q&quot; &apos;a&apos;",
                      "Icon (set 2) & badge <b> \"q\" 'a'"},
        ReferenceCase{"DecodedOnceOnly", "&amp;amp; &amp;lt; &amp;#38;", "&amp; &lt; &#38;"},
        ReferenceCase{"DecimalAndHexadecimal", "&#39;&#x27;&#065;&#x41;&#x0000041;&#1051;&#x1F98A;",
                      "''AAA\u041B\U0001F98A"},
        ReferenceCase{"HexadecimalDigitsOfBothCases", "&#xe9;&#xE9;", "\u00E9\u00E9"},
        ReferenceCase{"AllowedControls", "a&#9;b&#10;c&#13;d", "a\tb\nc\rd"},
        ReferenceCase{"ScalarValueEdges", "&#xD7FF;&#xE000;&#xFFFD;&#x10000;&#x10FFFF;",
                      "\uD7FF\uE000\uFFFD\U00010000\U0010FFFF"},
        ReferenceCase{"NulAndOtherControlsKept", "&#0;&#x0;&#1;&#x1F;&#127;x", "&#0;&#x0;&#1;&#x1F;\x7Fx"},
        ReferenceCase{"SurrogatesAndNonCharactersKept", "&#xD800;&#xDFFF;&#55296;&#xFFFE;&#xFFFF;",
                      "&#xD800;&#xDFFF;&#55296;&#xFFFE;&#xFFFF;"},
        ReferenceCase{"BeyondUnicodeKept", "&#x110000;&#1114112;&#99999999999999999999999;&#xFFFFFFFFFFFF41;",
                      "&#x110000;&#1114112;&#99999999999999999999999;&#xFFFFFFFFFFFF41;"},
        ReferenceCase{"LeadingZerosDoNotHideALargeValue", "&#x00000000000000000041;&#0000000000000000000000065;",
                      "AA"},
        ReferenceCase{"UnfinishedOrMalformedKept",
                      "& &amp &#; &#x; &#X41; &#65 &#x4G; &#-1; &# 65; &#x 41; &#6 5;",
                      "& &amp &#; &#x; &#X41; &#65 &#x4G; &#-1; &# 65; &#x 41; &#6 5;"},
        ReferenceCase{"OtherEntitiesAndWrongCaseKept", "&nbsp; &copy; &AMP; &Lt; &amp ; &ampx;",
                      "&nbsp; &copy; &AMP; &Lt; &amp ; &ampx;"},
        ReferenceCase{"ReferenceRightAfterAnUnfinishedOne", "&&amp;&#&#65;&#x&#x42;&#6&#67;", "&&&#A&#xB&#6C"},
        ReferenceCase{"AtTheEnds", "&lt;middle&gt;", "<middle>"},
        ReferenceCase{"CutOffAtTheEnd", "end &#x1F98A", "end &#x1F98A"}),
    [](const auto& info) { return info.param.name; });

// Long runs of unfinished references, as a damaged or hostile file could hold them: each stays
// as written, and the reference behind them is still found.
TEST(XmlReferences, LongRunsOfUnfinishedReferencesStayAsWritten) {
  // None of these units ever reaches a ';', so repeating one past METADATA_READ_LIMIT builds a
  // long run of unfinished references, and the "&amp;" behind it must still be decoded.
  for (const std::string& unit : {std::string("&"), std::string("&#"), std::string("&#x"), std::string("&#1111111"),
                                  std::string("&am")}) {
    std::string written;
    while (written.size() < METADATA_READ_LIMIT) written += unit;
    EXPECT_EQ(tovrin::commands::decode_xml_references(written + "&amp;"), written + "&") << unit;
  }
  // METADATA_READ_LIMIT nines are far above U+10FFFF, so the reference is kept as written.
  const std::string digits(METADATA_READ_LIMIT, '9');
  EXPECT_EQ(tovrin::commands::decode_xml_references("&#" + digits + ";"), "&#" + digits + ";");
  // Leading zeros do not count toward the value: the digits still make 65, which decodes to "A".
  EXPECT_EQ(tovrin::commands::decode_xml_references("&#" + std::string(METADATA_READ_LIMIT, '0') + "65;"), "A");
}

// A text EPS whose XMP values hold references: the reader gives the text, and neither value
// depends on the other's references.
TEST(XmpStep, ValuesOfATextFileAreDecoded) {
  // The lines end in CR LF, and each value holds a different mix of entities and references.
  const std::string text = EPS_HEAD +
                           "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Icon (set 2) &amp; badge &lt;b&gt; "
                           "&quot;q&quot; &#39;a&#39;</rdf:li></rdf:Alt></dc:title>\r\n"
                           "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">&#x41C;&#1077;&#x434;"
                           "&#1074;&#1077;&#1076;&#1100; &amp;amp; &#0;</rdf:li></rdf:Alt></dc:description>\r\n";
  const ExistingMetadata found = read_existing_metadata_from_bytes(bytes_of(text));
  EXPECT_EQ(found.title, "Icon (set 2) & badge <b> \"q\" 'a'");
  // "&amp;amp;" is decoded only once and "&#0;" is not a valid character, so both stay partly or
  // wholly as written.
  EXPECT_EQ(found.description, "\u041C\u0435\u0434\u0432\u0435\u0434\u044C &amp; &#0;");
}

TEST(XmpStep, DescriptionSearchIsIndependentOfTitle) {
  // The text has only a description; the title stays empty and no keywords are found.
  const std::string text =
      "%!PS\n<dc:description><rdf:Alt><rdf:li>Only a description</rdf:li></rdf:Alt></dc:description>\n";
  const ExistingMetadata found = read_existing_metadata_from_bytes(bytes_of(text));
  EXPECT_EQ(found.title, std::nullopt);
  EXPECT_EQ(found.description, "Only a description");
  EXPECT_TRUE(found.keywords.empty());
}

// Files on disk: the read limit, the UTF-8 test at its edge, and the reader that reads on demand
// agreeing with one that reads the whole 256 KiB.
class ReaderFiles : public ::testing::Test {
 protected:
  // Each test writes its files into its own scratch folder.
  ScratchFolder folder;
};

// Puts an XMP title at the start, pads with 'x' up to size and places the two-byte UTF-8 é (C3 A9)
// at two_byte_char_at, which must be below size - 1.
std::string xmp_text_padded_to(std::size_t size, std::size_t two_byte_char_at) {
  std::string text = "%!PS\n<dc:title><rdf:Alt><rdf:li>Padded</rdf:li></rdf:Alt></dc:title>\n";
  text.resize(size, 'x');
  text[two_byte_char_at] = '\xC3';
  text[two_byte_char_at + 1] = '\xA9';
  return text;
}

TEST_F(ReaderFiles, CharacterCutByTheReadLimitRulesOutXmp) {
  const auto path = folder / "cut.eps";
  // The 262,144th and 262,145th bytes form one character: the buffer ends inside it.
  write_file(path, xmp_text_padded_to(METADATA_READ_LIMIT + 100, METADATA_READ_LIMIT - 1));
  EXPECT_EQ(read_existing_metadata(path.string()).title, std::nullopt);

  // At METADATA_READ_LIMIT - 2 the character ends on the last byte read, so the text is valid and
  // the XMP title is found.
  write_file(path, xmp_text_padded_to(METADATA_READ_LIMIT + 100, METADATA_READ_LIMIT - 2));
  EXPECT_EQ(read_existing_metadata(path.string()).title, "Padded");

  // Invalid UTF-8 past the limit is never seen.
  std::string beyond = xmp_text_padded_to(METADATA_READ_LIMIT + 100, 1000);
  // 0xFF can never appear in UTF-8, but this one lies ten bytes past the limit and is never read.
  beyond[METADATA_READ_LIMIT + 10] = '\xFF';
  write_file(path, beyond);
  EXPECT_EQ(read_existing_metadata(path.string()).title, "Padded");
}

TEST_F(ReaderFiles, InvalidByteNearEndOfTextRulesOutXmp) {
  const auto path = folder / "late.eps";
  std::string text = xmp_text_padded_to(200'000, 1000);
  // A lone continuation byte 10 bytes before the end of 200,000 bytes rules out XMP, so the UTF-8
  // check covers the whole text read and not only its start.
  text[199'990] = '\x80';
  write_file(path, text);
  EXPECT_EQ(read_existing_metadata(path.string()).title, std::nullopt);
}

// APP2 segments of exactly `total` bytes (0, or at least 4).
Bytes padding_segments(std::size_t total) {
  Bytes out;
  // Each full piece is 60,000 data bytes plus a four-byte header, 60,004 in all; looping only
  // while 60,008 remain keeps at least four bytes for the last segment's header.
  while (total - out.size() >= 60'008) {
    const Bytes s = segment(0xE2, Bytes(60'000, std::byte{0x20}));
    out.insert(out.end(), s.begin(), s.end());
  }
  if (total > out.size()) {
    const Bytes s = segment(0xE2, Bytes(total - out.size() - 4, std::byte{0x20}));
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

TEST_F(ReaderFiles, SegmentsBeyondTheReadLimitAreNeverSeen) {
  const Bytes early = concat({app13(iptc(25, "early")), app1(exif({xp_title(u"Exif title")}))});
  const Bytes late = app13(iptc(25, "late"));
  // The late segment starts a few bytes before the limit and ends behind it.
  const Bytes file = concat({SOI, early, padding_segments(METADATA_READ_LIMIT - 2 - early.size() - 10), late, SCAN});
  const auto path = folder / "big.jpg";
  write_file(path, file);
  const ExistingMetadata found = read_existing_metadata(path.string());
  EXPECT_EQ(found.title, "Exif title");
  EXPECT_THAT(found.keywords, ElementsAre("early"));

  // Moved fully inside the limit, it is read.
  const Bytes inside = concat({SOI, early, padding_segments(METADATA_READ_LIMIT - 2 - early.size() - late.size()),
                               late, SCAN});
  write_file(path, inside);
  EXPECT_THAT(read_existing_metadata(path.string()).keywords, ElementsAre("early", "late"));
}

TEST_F(ReaderFiles, ReadingOnDemandAgreesWithReadingTheWholeLimit) {
  // Segments that straddle every read-growth boundary, and text files of several sizes.
  std::vector<Bytes> files;
  for (std::size_t pad : {std::size_t{0}, std::size_t{16'000}, std::size_t{16'380}, std::size_t{40'000},
                          std::size_t{131'070}, std::size_t{200'000}}) {
    // Each file has the headline first, then padding of the given size, then an IPTC keyword and
    // an EXIF block, so the later segments fall at different offsets.
    files.push_back(concat({SOI, app13(iptc(105, "Head")), padding_segments(pad), app13(iptc(25, "k1")),
                            app1(exif({xp_subject(u"Sub"), xp_keywords(u"k2;k3")})), SCAN}));
  }
  // Text sizes just under, at and just over 16,384 bytes, and one far beyond.
  for (std::size_t size : {std::size_t{100}, std::size_t{16'384}, std::size_t{16'385}, std::size_t{70'000}}) {
    files.push_back(bytes_of(xmp_text_padded_to(size, 70)));
  }
  // A character across the first read's end, and a lead byte there that nothing continues.
  files.push_back(bytes_of(xmp_text_padded_to(70'000, 16'383)));
  std::string broken = xmp_text_padded_to(70'000, 16'383);
  // The byte after the lead C3 becomes 'x', leaving a lead byte with nothing to continue it.
  broken[16'384] = 'x';
  files.push_back(bytes_of(broken));
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto path = folder / ("f" + std::to_string(i));
    write_file(path, files[i]);
    const ExistingMetadata on_demand = read_existing_metadata(path.string());
    // The reference reads the first min(size, METADATA_READ_LIMIT) bytes from memory, so any
    // difference comes from how the file is read.
    const ExistingMetadata whole = read_existing_metadata_from_bytes(
        std::span<const std::byte>(files[i]).first(std::min(files[i].size(), METADATA_READ_LIMIT)));
    EXPECT_EQ(on_demand.title, whole.title) << i;
    EXPECT_EQ(on_demand.description, whole.description) << i;
    EXPECT_EQ(on_demand.keywords, whole.keywords) << i;
    // The first six files are the padded JPEGs; k1 comes from IPTC, while k2 and k3 come from the
    // XP keywords split at ';'.
    if (i < 6) {
      EXPECT_EQ(on_demand.title, "Head") << i;
      EXPECT_THAT(on_demand.keywords, ElementsAre("k1", "k2", "k3")) << i;
    }
  }
}

TEST_F(ReaderFiles, UnreadableOrTinyFilesGiveNothing) {
  // Five bytes end inside an APP1 length, nine bytes cut the APP13 short, and the empty file has
  // nothing at all.
  for (const auto& [name, content] : std::vector<std::pair<std::string, Bytes>>{
           {"five.jpg", raw({0xFF, 0xD8, 0xFF, 0xE1, 0x00})},
           {"empty.jpg", {}},
           {"nine.jpg", first_bytes(concat({SOI, app13(iptc(105, "x"))}), 9)}}) {
    write_file(folder / name, content);
    const ExistingMetadata found = read_existing_metadata((folder / name).string());
    EXPECT_EQ(found.title, std::nullopt) << name;
    EXPECT_EQ(found.description, std::nullopt) << name;
    EXPECT_TRUE(found.keywords.empty()) << name;
  }
  EXPECT_EQ(read_existing_metadata((folder / "missing.jpg").string()).title, std::nullopt);
  // A folder named like a JPEG gives the same empty result as a missing file.
  std::filesystem::create_directory(folder / "folder.jpg");
  EXPECT_EQ(read_existing_metadata((folder / "folder.jpg").string()).title, std::nullopt);
  // A named pipe without a writer answers at once instead of waiting for one.
  ASSERT_EQ(::mkfifo((folder / "pipe.jpg").c_str(), 0600), 0);
  EXPECT_EQ(read_existing_metadata((folder / "pipe.jpg").string()).title, std::nullopt);
}

}  // namespace
