/*
 * Tests for the vector metadata patch, checked in four groups: line splitting and keyword items;
 * the text patch of the `%%Title:` comment and the XMP title, description and subject elements;
 * DOS EPS files, whose header has to be rebuilt around a PostScript section that changes length;
 * and patching files on disk. Inputs are built in memory from small helpers (the XMP element
 * builders, `numbered_lines` and `build_dos_eps`), run through `patch_vector_text`,
 * `patch_vector_content` or `patch_vector_metadata`, and compared byte for byte with the expected
 * output. Where the regular expressions apply, the result is also compared with a PCRE2
 * replacement run on the same input. Tests that could hang or run for a long time run inside a
 * child process with a deadline.
 */
#include "embedding/vector_patch.hpp"
#include "embedding/xmp_packet.hpp"

#include <gtest/gtest.h>

#include "embedding_child_process.hpp"
#include "embedding_test_support.hpp"

#include <glib.h>

// Chooses the 8-bit code unit API, so the plain names such as pcre2_compile resolve to their 8-bit
// functions; it has to be defined before pcre2.h is included.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using tovrin::commands::patch_vector_content;
using tovrin::commands::patch_vector_metadata;
using tovrin::commands::patch_vector_text;
using tovrin::commands::split_lines;
using tovrin::commands::xmp_vector_keyword_item;

namespace {

using TempFolder = tovrin::testing_support::ScratchFolder;
using tovrin::testing_support::FileSizeLimit;
using tovrin::testing_support::read_file;
using tovrin::testing_support::write_file;

// Builds a compact dc:title element with no white space between the tags and inserts the value
// without escaping, so callers pass text that is already escaped; it serves for inputs, for
// expected outputs and as the replacement in regex_patch.
std::string title_xmp(std::string_view value) {
  return "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + std::string(value) + "</rdf:li></rdf:Alt></dc:title>";
}
// Same compact form as title_xmp, for dc:description.
std::string description_xmp(std::string_view value) {
  return "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + std::string(value) +
         "</rdf:li></rdf:Alt></dc:description>";
}
// Wraps ready-made rdf:li items in a bag with no white space; an empty string gives the empty bag
// that a patch with no keywords produces.
std::string subject_xmp(std::string_view items) {
  return "<dc:subject><rdf:Bag>" + std::string(items) + "</rdf:Bag></dc:subject>";
}

// The three element replacements done by a general regular expression engine running the
// patterns as written: PCRE2 with UTF, invalid-UTF matching, Unicode properties and dot-all,
// every match replaced by literal text. The patch must give the same bytes.
struct Pcre2CodeFree {
  // Deleter so that unique_ptr frees the compiled pattern through PCRE2's own function.
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct Pcre2MatchDataFree {
  // Deleter for the match block, used like Pcre2CodeFree.
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// Compiles the pattern and replaces every match in one pcre2_substitute call. The subject is not
// checked as UTF-8 up front, and because the pattern is compiled with PCRE2_MATCH_INVALID_UTF,
// invalid bytes can sit around a match but never inside one.
std::string regex_replace_all(std::string_view pattern, std::string_view subject, std::string_view replacement) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  std::unique_ptr<pcre2_code, Pcre2CodeFree> code(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                    PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_UCP | PCRE2_DOTALL, &error, &offset, nullptr));
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
  // return void.
  EXPECT_TRUE(code) << "pattern " << pattern << " refused";
  std::unique_ptr<pcre2_match_data, Pcre2MatchDataFree> match(pcre2_match_data_create_from_pattern(code.get(), nullptr));
  // A fixed output buffer: for a 100-byte subject and a 50-byte replacement it holds 200 + 3200 +
  // 64 = 3464 bytes. When the result does not fit, pcre2_substitute returns a negative code, which
  // the check below reports.
  std::string output(subject.size() * 2 + replacement.size() * 64 + 64, '\0');
  // On input this is the buffer size; pcre2_substitute overwrites it with the length it actually
  // wrote.
  PCRE2_SIZE length = output.size();
  // LITERAL makes `$` in the replacement plain text, which is why the dollar cases must come out
  // the same as the patch; GLOBAL replaces every match, not only the first.
  const int result = pcre2_substitute(
      code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
      PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_LITERAL | PCRE2_NO_UTF_CHECK, match.get(), nullptr,
      reinterpret_cast<PCRE2_SPTR>(replacement.data()), replacement.size(), reinterpret_cast<PCRE2_UCHAR*>(output.data()),
      &length);
  EXPECT_GE(result, 0) << "engine failed with " << result;
  // Trims to the written length, or to empty on failure, so a failed engine run can never pass as
  // a match.
  output.resize(result >= 0 ? length : 0);
  return output;
}

// The reference for the element replacements. Title and description go through xmp_escape,
// keywords go through xmp_vector_keyword_item, and the three patterns run in turn on the output of
// the one before. The lazy `.*?` takes the shortest value up to the first closing tags. With UCP
// set, `\s` also matches Unicode white space. The title comment is left alone.
std::string regex_patch(std::string_view content, const std::string& title, const std::string& description,
                        const std::vector<std::string>& keywords) {
  std::string items;
  // Keywords are joined with nothing between them, matching the compact bag that subject_xmp
  // builds.
  for (const auto& keyword : keywords) items += xmp_vector_keyword_item(keyword);
  std::string patched(content);
  patched = regex_replace_all(
      R"((?s)<dc:title>\s*<rdf:Alt>\s*<rdf:li xml:lang="x-default">.*?</rdf:li>\s*</rdf:Alt>\s*</dc:title>)", patched,
      title_xmp(tovrin::commands::xmp_escape(title)));
  patched = regex_replace_all(
      R"((?s)<dc:description>\s*<rdf:Alt>\s*<rdf:li xml:lang="x-default">.*?</rdf:li>\s*</rdf:Alt>\s*</dc:description>)",
      patched, description_xmp(tovrin::commands::xmp_escape(description)));
  patched = regex_replace_all(R"((?s)<dc:subject>\s*<rdf:Bag>.*?</rdf:Bag>\s*</dc:subject>)", patched,
                              subject_xmp(items));
  return patched;
}




// ---------------------------------------------------------------------------------------------

struct SplitCase {
  // Case name, used in the test's name and in failure output.
  std::string name;
  // The raw input handed to split_lines.
  std::string bytes;
  // The expected lines, with line feeds removed and everything else kept.
  std::vector<std::string> lines;
};

// Makes gtest print only the case name when a case fails, instead of dumping the raw bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitLines : public testing::TestWithParam<SplitCase> {};

// Checks the split and then joins the lines back with a line feed between each pair, so no byte
// may be lost. For example "a\nb\n" gives {"a", "b", ""}, which joins back to "a\nb\n".
TEST_P(SplitLines, SplitsAtLineFeedsAndJoinsBack) {
  const auto& c = GetParam();
  const auto lines = split_lines(c.bytes);
  // The result of split_lines is copied into a vector of strings so it can be compared with the
  // expected lines whatever element type split_lines uses.
  ASSERT_EQ(std::vector<std::string>(lines.begin(), lines.end()), c.lines);
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) joined.append(i ? "\n" : "").append(lines[i]);
  EXPECT_EQ(joined, c.bytes);
}

// Empty input gives one empty line; a trailing line feed gives a final empty line; a carriage
// return is never a break on its own and stays at the end of the line before a line feed.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitLines,
    testing::Values(SplitCase{"empty", "", {""}}, SplitCase{"no_line_feed", "abc", {"abc"}},
                    SplitCase{"trailing_line_feed", "a\nb\n", {"a", "b", ""}},
                    SplitCase{"crlf_keeps_carriage_return", "a\r\nb\r\n", {"a\r", "b\r", ""}},
                    SplitCase{"lone_carriage_return_is_not_a_break", "a\rb\rc", {"a\rb\rc"}},
                    SplitCase{"empty_lines_stay", "\n\nx\n\n", {"", "", "x", "", ""}}),
    [](const auto& info) { return info.param.name; });

// Escapes `&`, `<` and `>` but leaves both kinds of quote alone, adds no white space around the
// value, and escapes again text that is already escaped: `&amp;` becomes `&amp;amp;`.
TEST(VectorKeywordItem, EscapesAndWrapsWithoutWhiteSpace) {
  EXPECT_EQ(xmp_vector_keyword_item("R&D"), "<rdf:li>R&amp;D</rdf:li>");
  EXPECT_EQ(xmp_vector_keyword_item("a<b>c \"q\" 'a'"), "<rdf:li>a&lt;b&gt;c \"q\" 'a'</rdf:li>");
  EXPECT_EQ(xmp_vector_keyword_item("&amp;"), "<rdf:li>&amp;amp;</rdf:li>");
  EXPECT_EQ(xmp_vector_keyword_item(""), "<rdf:li></rdf:li>");
  EXPECT_EQ(xmp_vector_keyword_item("лиса"), "<rdf:li>лиса</rdf:li>");
}

// ---------------------------------------------------------------------------------------------
// The patch over text: title comment and XMP elements, byte for byte.

struct PatchCase {
  // Test name, also shown by PrintTo.
  std::string name;
  // Bytes handed to patch_vector_text.
  std::string input;
  // Title written into both the comment and the XMP title.
  std::string title;
  // Description written into dc:description only.
  std::string description;
  // Each keyword becomes one rdf:li in the subject bag, in this order.
  std::vector<std::string> keywords;
  // Exact bytes the patch must return.
  std::string expected;
};

// Prints only the case name when a case fails.
void PrintTo(const PatchCase& c, std::ostream* os) { *os << c.name; }

class PatchText : public testing::TestWithParam<PatchCase> {};

// Each case checks three things: the exact bytes, agreement with the PCRE2 reference, and that a
// second run with the same values changes nothing more.
TEST_P(PatchText, GivesExactBytes) {
  const auto& c = GetParam();
  const std::string patched = patch_vector_text(c.input, c.title, c.description, c.keywords);
  EXPECT_EQ(patched, c.expected);
  // regex_patch only rewrites the XMP elements, so it can serve as the reference only when there
  // is no title comment for the patch to change as well.
  if (c.input.find("%%Title:") == std::string::npos) {
    EXPECT_EQ(patched, regex_patch(c.input, c.title, c.description, c.keywords));
  }
  // Running it again with the same values changes nothing more.
  EXPECT_EQ(patch_vector_text(patched, c.title, c.description, c.keywords), patched);
}

std::string numbered_lines(int first, int last) {
  std::string text;
  // Each line starts with a single `%`, so none of them can be taken for a `%%Title:` comment.
  for (int i = first; i <= last; ++i) text += "%line " + std::to_string(i) + "\n";
  return text;
}

// An XMP packet laid out with CRLF, tabs and spaces between the tags, and a title value that
// itself spans a CRLF.
const std::string kPrettyXmp =
    "<x:xmpmeta>\r\n <rdf:RDF>\r\n  <rdf:Description>\r\n"
    "   <dc:title>\r\n    <rdf:Alt>\r\n     <rdf:li xml:lang=\"x-default\">Old\r\ntitle</rdf:li>\r\n"
    "    </rdf:Alt>\r\n   </dc:title>\r\n"
    "   <dc:description>\t<rdf:Alt> <rdf:li xml:lang=\"x-default\">Old description</rdf:li>\n</rdf:Alt>"
    "  </dc:description>\r\n"
    "   <dc:subject>\r\n    <rdf:Bag>\r\n     <rdf:li>one</rdf:li>\r\n     <rdf:li>two</rdf:li>\r\n"
    "    </rdf:Bag>\r\n   </dc:subject>\r\n"
    "  </rdf:Description>\r\n </rdf:RDF>\r\n</x:xmpmeta>\r\n";
// The patched packet: each element is replaced whole, including the white space inside it, by its
// compact form, while the "\r\n   " between elements is kept.
const std::string kPrettyXmpPatched =
    "<x:xmpmeta>\r\n <rdf:RDF>\r\n  <rdf:Description>\r\n   " + title_xmp("New") + "\r\n   " +
    description_xmp("Desc") + "\r\n   " + subject_xmp("<rdf:li>a</rdf:li><rdf:li>b</rdf:li>") +
    "\r\n  </rdf:Description>\r\n </rdf:RDF>\r\n</x:xmpmeta>\r\n";

// The comment value is put in parentheses, with `(` and `)` escaped by a backslash and other
// backslashes left as typed; "New (2024)" becomes "(New \(2024\))". The rewritten line ends with a
// lone line feed. Only the first comment within the first 40 lines changes. A file that uses only
// carriage returns is one line, so a comment after its first carriage return is not seen. In the
// last case each of \n, \r and \r\n becomes one space, so "\na\n\r\r\nb(\r" gives " a   b\( ".
INSTANTIATE_TEST_SUITE_P(
    TitleComment, PatchText,
    testing::Values(
        PatchCase{"third_line_parentheses_escaped",
                  "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: x\n%%Title: (Old)\n%%EndComments\n", "New (2024)", "", {},
                  "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: x\n%%Title: (New \\(2024\\))\n%%EndComments\n"},
        PatchCase{"backslashes_and_xml_characters_kept_as_typed", "%!PS\n%%Title: Old\n",
                  "a\\b & <c> \"q\" $1", "", {}, "%!PS\n%%Title: (a\\b & <c> \"q\" $1)\n"},
        PatchCase{"crlf_new_line_ends_with_line_feed_alone", "%!PS\r\n%%Title: (Old)\r\n%%EndComments\r\n", "New",
                  "", {}, "%!PS\r\n%%Title: (New)\n%%EndComments\r\n"},
        PatchCase{"cr_only_file_starting_with_comment_keeps_later_lines",
                  "%%Title: (Old)\r%%Creator: x\r%%EndComments\r", "New", "", {},
                  "%%Title: (New)\r%%Creator: x\r%%EndComments\r"},
        PatchCase{"cr_only_file_is_one_line_so_a_later_comment_stays", "%!PS\r%%Title: (Old)\r", "New", "", {},
                  "%!PS\r%%Title: (Old)\r"},
        PatchCase{"line_forty_is_searched", numbered_lines(1, 39) + "%%Title: (Old)\n", "New", "", {},
                  numbered_lines(1, 39) + "%%Title: (New)\n"},
        PatchCase{"line_forty_one_is_not", numbered_lines(1, 40) + "%%Title: (Old)\n", "New", "", {},
                  numbered_lines(1, 40) + "%%Title: (Old)\n"},
        PatchCase{"only_the_first_of_two_changes", "%%Title: (A)\n%%Title: (B)\n", "New", "", {},
                  "%%Title: (New)\n%%Title: (B)\n"},
        PatchCase{"lookalikes_are_not_title_comments", "%%TITLE: (A)\n%%Title (B)\n %%Title: (C)\n%Title: (D)\n",
                  "New", "", {}, "%%TITLE: (A)\n%%Title (B)\n %%Title: (C)\n%Title: (D)\n"},
        PatchCase{"bare_prefix_is_a_title_comment", "%!PS\n%%Title:", "New", "", {}, "%!PS\n%%Title: (New)"},
        PatchCase{"cyrillic_title", "%%Title: (Old)\n", "Рыжая лиса (2024)", "", {},
                  "%%Title: (Рыжая лиса \\(2024\\))\n"},
        // A line break would end the comment and leave the rest of the title as PostScript to run;
        // each break becomes one space there, while the XMP title keeps it as typed.
        PatchCase{"line_feed_in_title_becomes_a_space_in_the_comment_only",
                  "%!PS\n%%Title: (Old)\n%%EndComments\n" + title_xmp("Old") + "\n", "Fox\nshowpage quit", "", {},
                  "%!PS\n%%Title: (Fox showpage quit)\n%%EndComments\n" + title_xmp("Fox\nshowpage quit") + "\n"},
        PatchCase{"crlf_in_title_becomes_one_space", "%%Title: (Old)\n" + title_xmp("Old"), "a\r\nb", "", {},
                  "%%Title: (a b)\n" + title_xmp("a\r\nb")},
        PatchCase{"carriage_return_in_title_becomes_a_space", "%%Title: (Old)\n" + title_xmp("Old"), "a\rb", "", {},
                  "%%Title: (a b)\n" + title_xmp("a\rb")},
        PatchCase{"every_break_counts_once", "%%Title: (Old)\n", "\na\n\r\r\nb(\r", "", {},
                  "%%Title: ( a   b\\( )\n"}),
    [](const auto& info) { return info.param.name; });

// Covers compact and pretty-printed elements; escaping in the elements but not in the comment;
// every packet in a file; x-default only when it is the first item; empty and differently cased
// tags left alone; Unicode white space between tags; invalid UTF-8 allowed outside a value but
// never inside one; and the shortest match ending at the first set of closing tags.
INSTANTIATE_TEST_SUITE_P(
    XmpElements, PatchText,
    testing::Values(
        PatchCase{"compact_elements_all_three",
                  "<x>" + title_xmp("Old") + description_xmp("Old d") + subject_xmp("<rdf:li>k</rdf:li>") + "</x>",
                  "New", "Desc", {"a", "b"},
                  "<x>" + title_xmp("New") + description_xmp("Desc") + subject_xmp("<rdf:li>a</rdf:li><rdf:li>b</rdf:li>") +
                      "</x>"},
        PatchCase{"pretty_printed_with_crlf_tabs_and_spaces", kPrettyXmp, "New", "Desc", {"a", "b"},
                  kPrettyXmpPatched},
        PatchCase{"xml_escaping_in_elements_not_in_comment",
                  "%%Title: (x)\n" + title_xmp("x") + description_xmp("y") + subject_xmp(""), "Tom & \"Jerry\" <3>",
                  "a<b>c&d 'e'", {"R&D", "<k>"},
                  "%%Title: (Tom & \"Jerry\" <3>)\n" + title_xmp("Tom &amp; \"Jerry\" &lt;3&gt;") +
                      description_xmp("a&lt;b&gt;c&amp;d 'e'") +
                      subject_xmp("<rdf:li>R&amp;D</rdf:li><rdf:li>&lt;k&gt;</rdf:li>")},
        PatchCase{"already_escaped_text_is_escaped_again", title_xmp("x"), "&amp;", "", {}, title_xmp("&amp;amp;")},
        PatchCase{"dollar_references_inserted_as_typed",
                  title_xmp("x") + description_xmp("y") + subject_xmp("<rdf:li>z</rdf:li>"), "$1 $0 ${1} \\1 $$",
                  "$2x", {"$1", "$name"},
                  title_xmp("$1 $0 ${1} \\1 $$") + description_xmp("$2x") +
                      subject_xmp("<rdf:li>$1</rdf:li><rdf:li>$name</rdf:li>")},
        PatchCase{"no_keywords_give_an_empty_bag", subject_xmp("<rdf:li>a</rdf:li>"), "", "", {}, subject_xmp("")},
        PatchCase{"both_packets_of_a_file_are_patched", "A" + title_xmp("one") + "B" + title_xmp("two") + "C", "New",
                  "", {}, "A" + title_xmp("New") + "B" + title_xmp("New") + "C"},
        PatchCase{"x_default_followed_by_other_languages_is_replaced_whole",
                  "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Old</rdf:li><rdf:li xml:lang=\"de\">Alt</rdf:li>"
                  "</rdf:Alt></dc:title>",
                  "New", "", {}, title_xmp("New")},
        PatchCase{"other_language_first_is_left_alone",
                  "<dc:title><rdf:Alt><rdf:li xml:lang=\"de\">Alt</rdf:li><rdf:li xml:lang=\"x-default\">Old</rdf:li>"
                  "</rdf:Alt></dc:title>",
                  "New", "", {},
                  "<dc:title><rdf:Alt><rdf:li xml:lang=\"de\">Alt</rdf:li><rdf:li xml:lang=\"x-default\">Old</rdf:li>"
                  "</rdf:Alt></dc:title>"},
        PatchCase{"empty_tags_are_left_alone", "<dc:title/><dc:description/><dc:subject/>", "New", "D", {"k"},
                  "<dc:title/><dc:description/><dc:subject/>"},
        PatchCase{"case_matters", "<DC:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Old</rdf:li></rdf:Alt></DC:title>",
                  "New", "", {}, "<DC:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Old</rdf:li></rdf:Alt></DC:title>"},
        PatchCase{"unicode_white_space_between_elements",
                  // NO-BREAK SPACE, IDEOGRAPHIC SPACE and LINE SEPARATOR are white space too.
                  "<dc:title>\u00A0<rdf:Alt>\u3000<rdf:li xml:lang=\"x-default\">Old</rdf:li>\u2028</rdf:Alt>"
                  "</dc:title>",
                  "Лиса", "", {}, title_xmp("Лиса")},
        PatchCase{"cyrillic_old_and_new_values", title_xmp("Старое") + subject_xmp("<rdf:li>ёж</rdf:li>"),
                  "Новое", "", {"лиса", "ёж"},
                  title_xmp("Новое") + subject_xmp("<rdf:li>лиса</rdf:li><rdf:li>ёж</rdf:li>")},
        PatchCase{"invalid_utf8_around_the_packet_does_not_stop_the_match",
                  std::string("\xC5\xD0\xFF\xFE binary \x80\n") + title_xmp("Old") + "\xFF\xC0",
                  "New", "", {}, std::string("\xC5\xD0\xFF\xFE binary \x80\n") + title_xmp("New") + "\xFF\xC0"},
        PatchCase{"invalid_utf8_inside_the_value_is_never_matched", title_xmp("Old \xFF value"), "New", "", {},
                  title_xmp("Old \xFF value")},
        PatchCase{"title_bytes_that_are_not_utf8_are_written_as_given", "%%Title: (x)\n" + title_xmp("x"),
                  "bad\xFF", "", {}, "%%Title: (bad\xFF)\n" + title_xmp("bad\xFF")},
        PatchCase{"shortest_match_stops_at_the_first_close",
                  title_xmp("a") + "<keep/>" + "</rdf:li></rdf:Alt></dc:title>", "New", "", {},
                  title_xmp("New") + "<keep/>" + "</rdf:li></rdf:Alt></dc:title>"},
        PatchCase{"nothing_to_patch_gives_the_same_bytes", std::string("%!PS\r\n%%Creator: x\r\n\x00\xFF tail", 23),
                  "New", "D", {"k"}, std::string("%!PS\r\n%%Creator: x\r\n\x00\xFF tail", 23)},
        PatchCase{"svg_with_metadata",
                  "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\">\n<metadata>\n"
                  "<rdf:RDF><rdf:Description>\n" +
                      title_xmp("Old") + "\n" + subject_xmp("") + "\n</rdf:Description></rdf:RDF>\n</metadata>\n</svg>\n",
                  "Fox", "", {"red"},
                  "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\">\n<metadata>\n"
                  "<rdf:RDF><rdf:Description>\n" +
                      title_xmp("Fox") + "\n" + subject_xmp("<rdf:li>red</rdf:li>") +
                      "\n</rdf:Description></rdf:RDF>\n</metadata>\n</svg>\n"}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// The element replacements against the regular expressions themselves (see regex_patch), on
// many documents pieced together from the patterns' own parts, white space of every kind, text
// and invalid bytes.

TEST(SameAsTheRegularExpression, OnDocumentsPiecedTogetherFromThePatternsParts) {
  // Fragments to build documents from: the patterns' own tags, tags cut short, bare angle
  // brackets, text, every kind of white space the patterns should accept, characters that look
  // like spaces but are not, malformed UTF-8 and a NUL byte.
  const std::vector<std::string> pieces = {
      "<dc:title>", "<dc:description>", "<dc:subject>", "<rdf:Alt>", "<rdf:Bag>", "<rdf:li xml:lang=\"x-default\">",
      "<rdf:li xml:lang=\"de\">", "<rdf:li>", "</rdf:li>", "</rdf:Alt>", "</rdf:Bag>", "</dc:title>",
      "</dc:description>", "</dc:subject>", "<dc:title", "</rdf:li", "<", ">", "x", "Лиса", "🦊",
      // white space: ASCII, NEL, NBSP, OGHAM, MONGOLIAN VOWEL SEPARATOR, EN QUAD .. HAIR, LINE and
      // PARAGRAPH SEPARATOR, NARROW NBSP, MEDIUM MATHEMATICAL, IDEOGRAPHIC
      " ", "\t", "\n", "\r\n", "\v", "\f", "\u0085", "\u00A0", "\u1680", "\u180E", "\u2000", "\u200A", "\u2028",
      "\u2029", "\u202F", "\u205F", "\u3000",
      // not white space: ZERO WIDTH SPACE, BOM, WORD JOINER
      "\u200B", "\uFEFF", "\u2060",
      // not UTF-8: a stray byte, a lone continuation, a cut sequence, a surrogate, an overlong form
      "\xFF", "\x80", "\xE2\x82", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80", std::string(1, '\0')};
  // The three element shapes in order; the empty string marks where the value goes.
  const std::vector<std::vector<std::string>> elements = {
      {"<dc:title>", "<rdf:Alt>", "<rdf:li xml:lang=\"x-default\">", "", "</rdf:li>", "</rdf:Alt>", "</dc:title>"},
      {"<dc:description>", "<rdf:Alt>", "<rdf:li xml:lang=\"x-default\">", "", "</rdf:li>", "</rdf:Alt>",
       "</dc:description>"},
      {"<dc:subject>", "<rdf:Bag>", "", "</rdf:Bag>", "</dc:subject>"}};
  // A fixed seed, so the same 4000 documents are built on every run and a failure, reported with
  // its index and input, can be reproduced.
  std::mt19937 random(20240611);
  // Picks one fragment; the modulo skews the choice slightly, which does not matter for this test.
  const auto any_piece = [&] { return pieces[random() % pieces.size()]; };
  int changed = 0;
  // Each document has 1 to 40 steps. In five steps out of six the step adds one random fragment;
  // otherwise it adds a whole element.
  for (int document = 0; document < 4000; ++document) {
    std::string input;
    const int count = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) {
      if (random() % 6 != 0) {
        input += any_piece();
        continue;
      }
      // A whole element now and then, with a random piece (white space or not) between some of
      // its parts and a few in place of its value, so that matches are frequent and every kind
      // of space is tried where the patterns allow white space.
      const auto& parts = elements[random() % elements.size()];
      // Builds the chosen element part by part, from its opening tags through the value slot to
      // its closing tags.
      for (const auto& part : parts) {
        if (part.empty()) {
          // The value slot receives 0, 1 or 2 random fragments, so values may be empty, contain
          // tags or contain invalid bytes.
          for (unsigned k = random() % 3; k > 0; --k) input += any_piece();
          continue;
        }
        input += part;
        // One part in three is followed by a random fragment. When that fragment is not white
        // space, the element no longer matches its pattern.
        if (random() % 3 == 0) input += any_piece();
      }
    }
    // The same values go to both sides; "T&" and "<D>" make sure the escaping agrees as well.
    const std::string expected = regex_patch(input, "T&", "<D>", {"a", "b"});
    ASSERT_EQ(patch_vector_text(input, "T&", "<D>", {"a", "b"}), expected) << "document " << document << ": " << input;
    // Counts the documents in which the reference found at least one match.
    changed += expected != input;
  }
  // The documents are not mostly ones without a single match.
  EXPECT_GT(changed, 1000);
  // The two bounds keep the mix meaningful: if fewer than 1000 or 3900 or more of the 4000
  // documents change, the generator no longer tests both matching and non-matching text well.
  EXPECT_LT(changed, 3900);
}

// Many openings without their closing, as in a file whose elements were cut short: a general
// engine retries the shortest match from each of them to the end of the file, which takes
// about 80 s for 1 MiB. The patch runs in a child with a deadline, so a quadratic search fails
// the test instead of holding it.
TEST(PatchText, ManyUnclosedOpeningsTakeOnePass) {
  // Each line opens a title element and closes only rdf:li, so none of the openings is ever
  // completed. The line is repeated until the text reaches 1 MiB.
  const std::string line = "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">x</rdf:li>\n";
  std::string unclosed;
  while (unclosed.size() < (1u << 20)) unclosed += line;
  // A single closing at the very end makes the first opening's shortest match run across every
  // later line up to it.
  const std::string closed = unclosed + "</rdf:li></rdf:Alt></dc:title>tail";
  // Runs the two patches in a child process with a 20 s deadline. An empty result means the child
  // did not finish in time.
  const auto reported = tovrin::testing_support::run_in_child(
      [&] {
        // With no complete element anywhere, the text must come back unchanged.
        const bool unchanged = patch_vector_text(unclosed, "New", "", {}) == unclosed;
        // With a closing at the very end the first opening's shortest match runs up to it.
        const bool whole = patch_vector_text(closed, "New", "", {}) == title_xmp("New") + "tail";
        // Both findings go into one string, so a single comparison reports them together.
        return std::string(unchanged ? "unchanged" : "changed") + (whole ? ", one match" : ", other");
      },
      std::chrono::seconds(20));
  ASSERT_TRUE(reported.has_value()) << "the patch did not end within the deadline";
  EXPECT_EQ(*reported, "unchanged, one match");
}

// ---------------------------------------------------------------------------------------------
// DOS EPS: header, PostScript section, previews.

void put_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
  // Writes the value little-endian over four bytes already present: 0x12345678 becomes 78 56 34 12
  // starting at `at`. The string must already be long enough.
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}
// Reads four bytes little-endian; the inverse of put_u32.
std::uint32_t get_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  return value;
}
// Reads two bytes little-endian; used for the checksum field at offset 28.
std::uint16_t get_u16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}
// XOR of the 14 little-endian 16-bit words in header bytes 0 to 27, which is everything before the
// checksum field.
std::uint16_t word_xor(std::string_view bytes) {
  std::uint16_t sum = 0;
  for (std::size_t at = 0; at < 28; at += 2) sum ^= get_u16(bytes, at);
  return sum;
}
// XOR of the same 28 header bytes one at a time. The result fits in 8 bits, so its high byte is
// always zero.
std::uint16_t byte_xor(std::string_view bytes) {
  std::uint8_t sum = 0;
  for (std::size_t at = 0; at < 28; ++at) sum ^= static_cast<std::uint8_t>(bytes[at]);
  return sum;
}

// A PostScript section with CRLF line ends, a title comment on its third line and XMP elements
// embedded further down.
const std::string kPostScript =
    "%!PS-Adobe-3.0 EPSF-3.0\r\n%%Creator: test\r\n%%Title: (Old)\r\n%%BoundingBox: 0 0 10 10\r\n%%EndComments\r\n"
    "%begin_xml_packet\r\n" +
    title_xmp("Old") + "\r\n" + subject_xmp("<rdf:li>x</rdf:li>") + "\r\n%end_xml_packet\r\nshowpage\r\n%%EOF\r\n";
// The expected section after the patch: only the title line ends with a lone line feed, `&` stays
// raw in the comment but is escaped in XMP, and the subject bag holds the two new keywords.
const std::string kPostScriptPatched =
    "%!PS-Adobe-3.0 EPSF-3.0\r\n%%Creator: test\r\n%%Title: (A longer title & more)\n%%BoundingBox: 0 0 10 10\r\n"
    "%%EndComments\r\n%begin_xml_packet\r\n" +
    title_xmp("A longer title &amp; more") + "\r\n" + subject_xmp("<rdf:li>fox</rdf:li><rdf:li>лиса</rdf:li>") +
    "\r\n%end_xml_packet\r\nshowpage\r\n%%EOF\r\n";

// A preview holding bytes that look like a title comment and XMP, which must not be touched.
std::string preview_blob(char tag, std::size_t size) {
  // Starts with a fake title comment and XMP title so that a patch reaching into a preview would
  // show up. The rest is filler worked out from each byte's position and the tag, so the two
  // previews differ, and the whole is cut to the requested size.
  std::string blob = std::string("\n%%Title: (preview)\n") + title_xmp("preview") + "\xFF\x00";
  blob.push_back(tag);
  while (blob.size() < size) blob.push_back(static_cast<char>(blob.size() * 7 + tag));
  return blob.substr(0, size);
}

struct DosLayout {
  // Case name, shown by PrintTo.
  std::string name;
  bool metafile_before_postscript;  // otherwise every preview follows the PostScript section
  // When this is false the metafile fields stay zero, whatever the order flag says.
  bool with_metafile;
  int checksum;                     // -1: FFFF, 0: word XOR, 1: byte XOR, 2: a value matching neither
};

void PrintTo(const DosLayout& c, std::ostream* os) { *os << c.name; }

struct DosFile {
  // The whole file, header included.
  std::string bytes;
  // The metafile preview exactly as placed in the file, or empty when there is none.
  std::string metafile;
  // The TIFF preview exactly as placed in the file.
  std::string tiff;
};

// Lays out a 30-byte header followed by the sections, either metafile, PostScript, TIFF or
// PostScript, TIFF, metafile. The offset and length of each section are stored at bytes 4 to 27 in
// that header, and the checksum at 28 and 29. With the PostScript section first, TIFF starts at 30
// + kPostScript.size() and the metafile 211 bytes after that.
DosFile build_dos_eps(const DosLayout& layout) {
  DosFile file;
  file.metafile = layout.with_metafile ? preview_blob('W', 97) : "";
  file.tiff = preview_blob('T', 211);
  file.bytes.assign(30, '\0');
  file.bytes.replace(0, 4, "\xC5\xD0\xD3\xC6");
  // The metafile offset defaults to 0, which is what the header records when there is no metafile.
  std::uint32_t metafile_offset = 0, postscript_offset, tiff_offset;
  if (layout.metafile_before_postscript && layout.with_metafile) {
    metafile_offset = 30;
    file.bytes += file.metafile;
    postscript_offset = static_cast<std::uint32_t>(file.bytes.size());
    file.bytes += kPostScript;
    tiff_offset = static_cast<std::uint32_t>(file.bytes.size());
    file.bytes += file.tiff;
  } else {
    postscript_offset = 30;
    file.bytes += kPostScript;
    tiff_offset = static_cast<std::uint32_t>(file.bytes.size());
    file.bytes += file.tiff;
    if (layout.with_metafile) {
      metafile_offset = static_cast<std::uint32_t>(file.bytes.size());
      file.bytes += file.metafile;
    }
  }
  // The offsets are written before the checksum is taken, because the checksum covers bytes 0 to
  // 27, these fields included.
  put_u32(file.bytes, 4, postscript_offset);
  put_u32(file.bytes, 8, static_cast<std::uint32_t>(kPostScript.size()));
  put_u32(file.bytes, 12, metafile_offset);
  put_u32(file.bytes, 16, static_cast<std::uint32_t>(file.metafile.size()));
  put_u32(file.bytes, 20, tiff_offset);
  put_u32(file.bytes, 24, static_cast<std::uint32_t>(file.tiff.size()));
  std::uint16_t checksum = 0xFFFF;
  if (layout.checksum == 0) checksum = word_xor(file.bytes);
  if (layout.checksum == 1) checksum = byte_xor(file.bytes);
  // The word XOR altered, so that the stored value should match neither kind of checksum.
  if (layout.checksum == 2) checksum = static_cast<std::uint16_t>(word_xor(file.bytes) ^ 0x5A5A);
  // Stored little-endian, low byte first, the same way get_u16 reads it back.
  file.bytes[28] = static_cast<char>(checksum & 0xFF);
  file.bytes[29] = static_cast<char>(checksum >> 8);
  return file;
}

class DosEps : public testing::TestWithParam<DosLayout> {};

// Reads the patched header back and checks it against the content. The PostScript section keeps
// its offset and holds the patched text, the previews are unchanged wherever they moved, the file
// size changes only by the PostScript section's growth, and the checksum is recomputed in the same
// kind.
TEST_P(DosEps, HeaderDescribesThePatchedFile) {
  const auto& layout = GetParam();
  const DosFile original = build_dos_eps(layout);
  const auto patched = patch_vector_content(original.bytes, "A longer title & more", "", {"fox", "лиса"});
  ASSERT_TRUE(patched.has_value());
  const std::string& bytes = *patched;

  ASSERT_GE(bytes.size(), 30u);
  EXPECT_EQ(bytes.substr(0, 4), "\xC5\xD0\xD3\xC6");
  const std::uint32_t ps_offset = get_u32(bytes, 4), ps_length = get_u32(bytes, 8);
  const std::uint32_t wmf_offset = get_u32(bytes, 12), wmf_length = get_u32(bytes, 16);
  const std::uint32_t tiff_offset = get_u32(bytes, 20), tiff_length = get_u32(bytes, 24);

  // The PostScript section is patched like a plain EPS, and nothing else is.
  EXPECT_EQ(ps_offset, get_u32(original.bytes, 4));
  ASSERT_EQ(ps_length, kPostScriptPatched.size());
  // The sum is taken in 64 bits so that a 32-bit wrap cannot make an out-of-range section look
  // valid.
  ASSERT_LE(std::uint64_t{ps_offset} + ps_length, bytes.size());
  EXPECT_EQ(bytes.substr(ps_offset, ps_length), kPostScriptPatched);

  ASSERT_EQ(tiff_length, original.tiff.size());
  ASSERT_LE(std::uint64_t{tiff_offset} + tiff_length, bytes.size());
  EXPECT_EQ(bytes.substr(tiff_offset, tiff_length), original.tiff);
  ASSERT_EQ(wmf_length, original.metafile.size());
  if (layout.with_metafile) {
    ASSERT_LE(std::uint64_t{wmf_offset} + wmf_length, bytes.size());
    EXPECT_EQ(bytes.substr(wmf_offset, wmf_length), original.metafile);
  } else {
    EXPECT_EQ(wmf_offset, 0u);
  }
  // The file may grow or shrink only by the change in the PostScript section's length.
  EXPECT_EQ(bytes.size(), original.bytes.size() - kPostScript.size() + kPostScriptPatched.size());

  const std::uint16_t checksum = get_u16(bytes, 28);
  // The default branch covers -1 and 2: an unchecked file stays 0xFFFF, and an unrecognized
  // checksum is also replaced by 0xFFFF.
  switch (layout.checksum) {
    case 0: EXPECT_EQ(checksum, word_xor(bytes)); break;
    case 1: EXPECT_EQ(checksum, byte_xor(bytes)); break;
    default: EXPECT_EQ(checksum, 0xFFFF);
  }

  // A second run leaves the bytes as they are.
  EXPECT_EQ(patch_vector_content(bytes, "A longer title & more", "", {"fox", "лиса"}), bytes);
}

INSTANTIATE_TEST_SUITE_P(Layouts, DosEps,
                         testing::Values(DosLayout{"tiff_and_metafile_after_postscript", false, true, -1},
                                         DosLayout{"tiff_only_word_checksum", false, false, 0},
                                         DosLayout{"metafile_before_postscript_byte_checksum", true, true, 1},
                                         DosLayout{"checksum_of_unknown_kind_becomes_unchecked", false, true, 2}),
                         [](const auto& info) { return info.param.name; });

// An empty title shortens "(Old)" to "()", and the empty bag is shorter than the old one, so the
// section shrinks. The TIFF must then start right after it, at 30 + ps_length, and the metafile
// after the TIFF must still be intact.
TEST(DosEps, ShorterPostScriptMovesPreviewsBack) {
  DosFile original = build_dos_eps({"", false, true, -1});
  const auto patched = patch_vector_content(original.bytes, "", "", {});
  ASSERT_TRUE(patched);
  const std::uint32_t ps_length = get_u32(*patched, 8);
  EXPECT_LT(ps_length, kPostScript.size());
  EXPECT_EQ(get_u32(*patched, 20), 30 + ps_length);
  EXPECT_EQ(patched->substr(get_u32(*patched, 20), get_u32(*patched, 24)), original.tiff);
  EXPECT_EQ(patched->substr(get_u32(*patched, 12), get_u32(*patched, 16)), original.metafile);
}

struct BrokenHeader {
  // Case name, shown by PrintTo.
  std::string name;
  // Byte position of the field to overwrite, counted from the start of the header.
  std::size_t field;  // byte position of the 32-bit field to overwrite
  // Value that breaks the header when written into that field.
  std::uint32_t value;
};

void PrintTo(const BrokenHeader& c, std::ostream* os) { *os << c.name; }

class DosEpsBroken : public testing::TestWithParam<BrokenHeader> {};

// A header that contradicts the file gives no content result, and the file on disk keeps every
// byte. The metadata call's result is ignored here; only the file contents are checked.
TEST_P(DosEpsBroken, FileIsLeftUntouched) {
  DosFile file = build_dos_eps({"", false, true, -1});
  put_u32(file.bytes, GetParam().field, GetParam().value);
  EXPECT_EQ(patch_vector_content(file.bytes, "New", "", {}), std::nullopt);

  TempFolder folder;
  const fs::path path = folder.path() / "broken.eps";
  write_file(path, file.bytes);
  patch_vector_metadata(path, "New", "", {});
  EXPECT_EQ(read_file(path), file.bytes);
}

// A PostScript length of 100000 runs past the end of the file; a PostScript offset of 10 lies
// inside the 30-byte header; a TIFF length of 100000 runs past the end; a TIFF offset of 40 falls
// inside the PostScript section, which starts at 30.
INSTANTIATE_TEST_SUITE_P(Cases, DosEpsBroken,
                         testing::Values(BrokenHeader{"postscript_past_the_end", 8, 100000},
                                         BrokenHeader{"postscript_inside_the_header", 4, 10},
                                         BrokenHeader{"tiff_past_the_end", 24, 100000},
                                         BrokenHeader{"tiff_overlapping_postscript", 20, 40}),
                         [](const auto& info) { return info.param.name; });

TEST(DosEps, HeaderShorterThanThirtyBytesIsLeftUntouched) {
  // Seventeen bytes, the four-byte signature and a title line, are fewer than the 30 a header
  // needs.
  EXPECT_EQ(patch_vector_content(std::string("\xC5\xD0\xD3\xC6%%Title: (x)\n", 17), "New", "", {}), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// The patch on files.

TEST(PatchFile, RewritesInPlaceKeepingPermissionsAndLeavingNoTemporary) {
  // Each mode, the read-only 0444 included, must survive the rewrite. The folder may then hold
  // only the patched file, so no temporary file is left behind.
  for (const mode_t mode : {mode_t{0640}, mode_t{0755}, mode_t{0444}}) {
    TempFolder folder;
    const fs::path path = folder.path() / "art.eps";
    write_file(path, "%!PS\n%%Title: (Old)\n" + title_xmp("Old"));
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    const auto result = patch_vector_metadata(path, "New", "", {});
    EXPECT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(read_file(path), "%!PS\n%%Title: (New)\n" + title_xmp("New")) << std::oct << mode;
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Masks the mode to the permission bits plus the setuid, setgid and sticky bits, dropping the
    // file type.
    EXPECT_EQ(info.st_mode & 07777, mode);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"art.eps"});
  }
}

// The link target is relative and resolves against the link's own folder. After the patch the link
// must still be a link and its target must hold the new title.
TEST(PatchFile, SymbolicLinkStaysALinkAndItsTargetIsPatched) {
  TempFolder folder;
  const fs::path target = folder.path() / "real.svg";
  const fs::path link = folder.path() / "link.svg";
  write_file(target, title_xmp("Old"));
  fs::create_symlink("real.svg", link);
  patch_vector_metadata(link, "New", "", {});
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(target), title_xmp("New"));
}

// Each failure is reported as "Failed to read <path>: <system error text>", and the folder and the
// existing files are left exactly as they were.
TEST(PatchFile, UnreadablePathsAreReportedAndNothingIsCreated) {
  TempFolder folder;
  const fs::path plain = folder.path() / "plain.txt";
  write_file(plain, "x");
  fs::create_directory(folder.path() / "folder.eps");
  const auto answer = [](const fs::path& path) {
    const auto result = patch_vector_metadata(path, "New", "", {});
    return result ? std::string("patched") : result.error();
  };
  // A path below a regular file cannot be opened, not even by root.
  EXPECT_EQ(answer(plain / "art.eps"), "Failed to read " + (plain / "art.eps").string() + ": Not a directory");
  EXPECT_EQ(answer(folder.path() / "missing.eps"),
            "Failed to read " + (folder.path() / "missing.eps").string() + ": No such file or directory");
  EXPECT_EQ(answer(folder.path() / "folder.eps"),
            "Failed to read " + (folder.path() / "folder.eps").string() + ": Is a directory");
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"folder.eps", "plain.txt"}));
  EXPECT_EQ(read_file(plain), "x");
  EXPECT_TRUE(fs::is_empty(folder.path() / "folder.eps"));
}

// A named pipe or a device under an EPS name is no vector file: the patch comes back at once,
// silently, and leaves it in place. It runs in a child so that a block fails the test.
TEST(PatchFile, NamedPipesAndDevicesAreLeftAloneWithoutWaiting) {
  // Nobody writes to the FIFO, and /dev/zero never ends, so reading either one could block or run
  // on indefinitely. Both must be skipped, and both must still be a FIFO and a link afterwards.
  TempFolder folder;
  const fs::path pipe = folder.path() / "pipe.eps";
  const fs::path device = folder.path() / "zero.svg";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
  fs::create_symlink("/dev/zero", device);
  const auto reported = tovrin::testing_support::run_in_child([&] {
    patch_vector_metadata(pipe, "New", "", {});
    patch_vector_metadata(device, "New", "", {});
    return std::string("returned");
  });
  EXPECT_EQ(reported, "returned") << "the patch did not come back";
  EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);
  EXPECT_TRUE(fs::is_symlink(device));
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"pipe.eps", "zero.svg"}));
}

// The limit is set inside a block, so it covers only the patch call. The five-argument form takes
// a display name, which appears in the error message in place of the real path. The old file is
// larger than the limit and the new one is larger still, so the write fails partway through. The
// old bytes must remain whole, with no temporary file left over.
TEST(PatchFile, FailedWriteKeepsTheWholeOldFileAndLeavesNoTemporary) {
  TempFolder folder;
  const fs::path path = folder.path() / "art.eps";
  const std::string original = "%!PS\n%%Title: (Old)\n" + title_xmp("Old") + std::string(3000, '%');
  write_file(path, original);
  {
    // Room for part of the new content only: the write fails halfway, like a full disk.
    FileSizeLimit limit(1024);
    const auto result = patch_vector_metadata(path, "shown.eps", std::string(200, 'N'), "", {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Failed to write metadata to shown.eps: File too large");
  }
  EXPECT_EQ(read_file(path), original);
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"art.eps"});
}

// Content without a title comment or XMP elements must come back byte for byte, CRLF, 0xFF and NUL
// included.
TEST(PatchFile, UnchangedContentIsWrittenBackAsIs) {
  TempFolder folder;
  const fs::path path = folder.path() / "plain.svg";
  const std::string original("<svg>\r\n\xFF\x00</svg>", 15);
  write_file(path, original);
  patch_vector_metadata(path, "New", "D", {"k"});
  EXPECT_EQ(read_file(path), original);
}

// Uses the word checksum so that the header written to disk can be checked for both section
// positions and checksum.
TEST(PatchFile, DosEpsOnDiskStaysConsistent) {
  TempFolder folder;
  const fs::path path = folder.path() / "preview.eps";
  const DosFile original = build_dos_eps({"", false, true, 0});
  write_file(path, original.bytes);
  patch_vector_metadata(path, "A longer title & more", "", {"fox", "лиса"});
  const std::string bytes = read_file(path);
  EXPECT_EQ(bytes.substr(get_u32(bytes, 4), get_u32(bytes, 8)), kPostScriptPatched);
  EXPECT_EQ(bytes.substr(get_u32(bytes, 20), get_u32(bytes, 24)), original.tiff);
  EXPECT_EQ(bytes.substr(get_u32(bytes, 12), get_u32(bytes, 16)), original.metafile);
  EXPECT_EQ(get_u16(bytes, 28), word_xor(bytes));
}

// ExifTool reads the header to find the sections; a header left stale makes it reject the file
// ("Bad embedded TIFF") and refuse to write the metadata the run hands it next.
struct ExifToolRun {
  // False when the program could not be started at all.
  bool started = false;
  // Everything the program wrote to standard output.
  std::string out;
  // Everything the program wrote to standard error.
  std::string err;
};

// Runs exiftool, found through PATH, and captures its two output streams as text. The exit status
// is not collected, so callers judge the outcome from the output.
ExifToolRun run_exiftool(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "exiftool");
  std::vector<char*> argv;
  // Uses the mutable data() of each string because g_spawn_sync takes char**; the strings outlive
  // the call.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  ExifToolRun run;
  run.started = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
                             nullptr, nullptr);
  run.out = out ? out : "";
  run.err = err ? err : "";
  g_free(out);
  g_free(err);
  return run;
}

// Builds a minimal DOS EPS with the TIFF directly after the PostScript section, no metafile and an
// unchecked checksum. A longer title with parentheses makes the section grow, so the TIFF has to
// move. exiftool must then read the new title and accept a further write.
TEST(PatchFile, ExifToolStillReadsAndWritesAPatchedDosEps) {
  const std::string postscript =
      "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: test\n%%Title: (Old)\n%%BoundingBox: 0 0 10 10\n%%EndComments\n"
      "showpage\n%%EOF\n";
  const std::string tiff("II*\x00\x08\x00\x00\x00\x00\x00\x00\x00\x00\x00", 14);  // header and an empty IFD
  std::string bytes(30, '\0');
  bytes.replace(0, 4, "\xC5\xD0\xD3\xC6");
  put_u32(bytes, 4, 30);
  put_u32(bytes, 8, static_cast<std::uint32_t>(postscript.size()));
  put_u32(bytes, 20, static_cast<std::uint32_t>(30 + postscript.size()));
  put_u32(bytes, 24, static_cast<std::uint32_t>(tiff.size()));
  // 0xFFFF in both bytes marks the checksum as unchecked, as in DosLayout.
  bytes[28] = bytes[29] = '\xFF';
  bytes += postscript + tiff;

  TempFolder folder;
  const fs::path path = folder.path() / "preview.eps";
  write_file(path, bytes);
  patch_vector_metadata(path, "A much longer title (with parentheses)", "", {});
  // Makes sure the patch actually changed the file, so the exiftool checks below test a file that
  // was moved around.
  ASSERT_NE(read_file(path), bytes);

  // -s3 prints only the tag value, so the output is the bare title followed by a line feed.
  const auto read = run_exiftool({"-s3", "-Title", "-Warning", path.string()});
  // A failed start is taken to mean exiftool is missing.
  ASSERT_TRUE(read.started) << "exiftool is not installed";
  EXPECT_EQ(read.out, "A much longer title (with parentheses)\n");
  // Rewrites the title in place; exiftool's output must confirm the update and its error stream
  // must contain no complaint about the embedded TIFF and no error.
  const auto written = run_exiftool({"-overwrite_original", "-Title=Next", path.string()});
  EXPECT_NE(written.out.find("1 image files updated"), std::string::npos) << written.out << written.err;
  EXPECT_EQ(written.err.find("Bad embedded TIFF"), std::string::npos) << written.err;
  EXPECT_EQ(written.err.find("Error"), std::string::npos) << written.err;
}

}  // namespace
