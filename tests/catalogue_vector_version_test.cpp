// Version labels of EPS and AI files from their creator comment.

#include "catalogue_fixtures.hpp"
#include "command_call.hpp"
#include "catalogue/vector_version.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace catalogue_fixtures;
using tovrin::commands::parse_vector_version;
using tovrin::commands::VERSION_PROBE_SIZE;
using tovrin::commands::vector_version_from_probe;

// One table row: the name used when reporting the row, the leading bytes handed to
// vector_version_from_probe, the file extension without its dot, and the exact label expected
// back.
struct ProbeCase {
  std::string name;
  std::string probe;
  std::string extension;
  std::string label;
};
// GoogleTest calls this to print a parameter, so a failing row is reported by its name rather than
// by dumping its probe bytes.
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }
class ProbeCases : public ::testing::TestWithParam<ProbeCase> {};

// Needs no file on disk: the label depends only on the probe text and the extension.
TEST_P(ProbeCases, GivesTheLabel) {
  EXPECT_EQ(vector_version_from_probe(GetParam().probe, GetParam().extension), GetParam().label);
}

// The rows fix these rules. The creator line is matched regardless of case, even with no space
// after the colon or with a line break before the number. The version's digits and dots are copied
// as found, as in "10.0.3". A read version is always prefixed "EPS", even for an ai file. The
// first creator line wins, and it beats the marker word even when that word comes earlier. That
// marker is case-sensitive. Non-UTF-8 bytes around the line do not stop the match. With no usable
// version, as with "CS6" or an empty probe, the label is the uppercased extension plus 10.
INSTANTIATE_TEST_SUITE_P(
    Creator, ProbeCases,
    ::testing::Values(
        ProbeCase{"DscHeaderLine", "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Adobe Illustrator(R) 24.0\n", "eps", "EPS 24.0"},
        ProbeCase{"LowerCase", "%!PS\n%%creator: adobe illustrator(r) 24.0\r\n", "eps", "EPS 24.0"},
        ProbeCase{"LineBreakBeforeNumber", "%%Creator: Adobe Illustrator(R)\r\n24.0\n", "eps", "EPS 24.0"},
        ProbeCase{"NoSpaceAfterColon", "%%Creator:Adobe Illustrator(R)17", "eps", "EPS 17"},
        ProbeCase{"AiFileSaysEpsToo", "%!PS-Adobe-3.0\n%%Creator: Adobe Illustrator(R) 24.0\n", "ai", "EPS 24.0"},
        ProbeCase{"ThreePartVersion", "%%Creator: Adobe Illustrator(R) 10.0.3\n", "eps", "EPS 10.0.3"},
        ProbeCase{"LetterInsteadOfDigit", "%%Creator: Adobe Illustrator(R) CS6\n", "eps", "EPS 10"},
        ProbeCase{"LetterInsteadOfDigitInAi", "%%Creator: Adobe Illustrator(R) CS6\n", "ai", "AI 10"},
        ProbeCase{"FirstMatchWins", "%%Creator: Adobe Illustrator(R) 8.0\n%%Creator: Adobe Illustrator(R) 9.0\n", "eps",
                  "EPS 8.0"},
        ProbeCase{"CreatorBeatsCorel", "CorelDRAW\n%%Creator: Adobe Illustrator(R) 11\n", "eps", "EPS 11"},
        ProbeCase{"Corel", "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: CorelDRAW 2020\n", "eps", "EPS Corel"},
        ProbeCase{"CorelInAi", "%%Creator: CorelDRAW\n", "ai", "EPS Corel"},
        ProbeCase{"CorelIsCaseSensitive", "%%Creator: coreldraw\n", "eps", "EPS 10"},
        ProbeCase{"InvalidUtf8AroundTheLine", "\xC5\xD0\xD3\xC6\xFF%%Creator: Adobe Illustrator(R) 26.3\n\xFF", "eps",
                  "EPS 26.3"},
        ProbeCase{"NothingKnown", "%!PS-Adobe-3.0\n%%Creator: Inkscape\n", "eps", "EPS 10"},
        ProbeCase{"Empty", "", "ai", "AI 10"}));

// Each test gets its own ScratchFolder; path() joins a name to it and returns the string form that
// parse_vector_version takes.
class VectorFiles : public ::testing::Test {
 protected:
  ScratchFolder folder;
  std::string path(std::string_view name) const { return (folder / name).string(); }
};

TEST_F(VectorFiles, ReadsTheFileItself) {
  write_file(folder / "poster.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Adobe Illustrator(R) 24.0\n");
  write_file(folder / "poster.ai", "%PDF-1.5\n%%Creator: Adobe Illustrator(R) 25.1\n");
  EXPECT_EQ(parse_vector_version(path("poster.eps")), "EPS 24.0");
  // The ai file starts like a PDF, yet once a version is read its label still begins with "EPS",
  // as in the AiFileSaysEpsToo row.
  EXPECT_EQ(parse_vector_version(path("poster.ai")), "EPS 25.1");
}

// VERSION_PROBE_SIZE spaces push the creator line wholly past the probe, so only the fallback is
// left.
TEST_F(VectorFiles, OnlyTheFirstKilobyteIsLookedAt) {
  std::string late(VERSION_PROBE_SIZE, ' ');
  late += "%%Creator: Adobe Illustrator(R) 24.0\n";
  write_file(folder / "late.eps", late);
  EXPECT_EQ(parse_vector_version(path("late.eps")), "EPS 10");

  // The marker word sits inside the probe while the creator line lies past it, so the marker's
  // label is given.
  std::string corel = "CorelDRAW" + std::string(VERSION_PROBE_SIZE, ' ') + "%%Creator: Adobe Illustrator(R) 24.0\n";
  write_file(folder / "corel.eps", corel);
  EXPECT_EQ(parse_vector_version(path("corel.eps")), "EPS Corel");

  // The version's digits cut by the probe's end: only those inside count.
  std::string cut(VERSION_PROBE_SIZE - 34, ' ');
  cut += "%%Creator: Adobe Illustrator(R) 24.0\n";
  // The text before the version is 32 bytes, so with VERSION_PROBE_SIZE - 34 spaces "24.0" starts
  // at VERSION_PROBE_SIZE - 2. Only "24" falls inside the probe, and the label loses ".0".
  ASSERT_EQ(cut.find("24.0") + 2, VERSION_PROBE_SIZE);
  write_file(folder / "cut.eps", cut);
  EXPECT_EQ(parse_vector_version(path("cut.eps")), "EPS 24");
}

// A directory that opens but fails to read, and a file that does not exist, both give the fallback
// built from the uppercased extension.
TEST_F(VectorFiles, UnreadableVectorFilesGetTheFallback) {
  std::filesystem::create_directory(folder / "drawing.EPS");  // opens, but cannot be read
  EXPECT_EQ(parse_vector_version(path("drawing.EPS")), "EPS 10");
  EXPECT_EQ(parse_vector_version(path("scan.AI")), "AI 10");
  // A named pipe without a writer answers at once instead of waiting for one.
  ASSERT_EQ(::mkfifo(path("pipe.eps").c_str(), 0600), 0);
  EXPECT_EQ(parse_vector_version(path("pipe.eps")), "EPS 10");
}

// The label is the part after the last dot, uppercased, as "archive.tar.Gz" gives "GZ" and
// "x.eps.bak" gives "BAK". A dot in a directory name, a leading dot or a trailing dot give an
// empty label.
TEST_F(VectorFiles, OtherFilesAreNeverOpened) {
  // None of these exist; the label comes from the name alone.
  for (const auto& [name, label] : std::vector<std::pair<std::string, std::string>>{
           {"photo.JPG", "JPG"},
           {"README", ""},
           {"dir.v2/README", ""},
           {".eps", ""},
           {"archive.tar.Gz", "GZ"},
           {"name.", ""},
           {"stra\xC3\x9F" "e.stra\xC3\x9F" "e", "STRASSE"},
           {"x.eps.bak", "BAK"}}) {
    EXPECT_EQ(parse_vector_version(path(name)), label) << name;
  }
}

// call_command dispatches through the registry and runs the queued jobs. The resolved value is
// JSON text, so a label comes back quoted, and an empty label resolves as "\"\"" rather than being
// rejected.
TEST_F(VectorFiles, CommandAnswersAJsonString) {
  write_file(folder / "q.eps", "%%Creator: Adobe Illustrator(R) 24.0\n");
  EXPECT_EQ(tovrin::testing_support::call_command("parse_vector_version", {{"filePath", path("q.eps")}}).value(), "\"EPS 24.0\"");
  EXPECT_EQ(tovrin::testing_support::call_command("parse_vector_version", {{"filePath", path("README")}}).value(), "\"\"");
}

}  // namespace
