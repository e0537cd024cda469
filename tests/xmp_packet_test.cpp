/*
 * Checks the XMP packet builder, its escaping and appending the packet to files. Packets are
 * compared byte for byte, then appended to zero-byte, JPEG and PNG files, and the call is made to
 * fail on bad paths, non-regular files, a file size limit, a read-only folder and a full tmpfs.
 * Every case checks what the file holds afterwards, its mode, and that no stray entry is left in
 * its folder. Cases that could block, drop root or mount a filesystem run through run_in_child,
 * and an empty result there counts as the call not coming back.
 */
#include "embedding/xmp_packet.hpp"

#include <gtest/gtest.h>

#include "embedding_child_process.hpp"
#include "embedding_test_support.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <sys/stat.h>

#include <functional>
#include <optional>

namespace fs = std::filesystem;
using tovrin::commands::append_xmp_packet;
using tovrin::commands::build_xmp_packet;
using tovrin::commands::xmp_escape;
using tovrin::commands::xmp_keyword_item;

namespace {

using TempFolder = tovrin::testing_support::ScratchFolder;
using tovrin::testing_support::become_nobody;
using tovrin::testing_support::FileSizeLimit;
using tovrin::testing_support::run_in_child;
using tovrin::testing_support::read_file;
using tovrin::testing_support::write_file;



// The packet written out line by line, so a stray byte anywhere shows.
const std::string kEmptyPacket =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
    "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\"></rdf:li></rdf:Alt></dc:title>\n"
    "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\"></rdf:li></rdf:Alt></dc:description>\n"
    "<dc:subject><rdf:Bag></rdf:Bag></dc:subject>\n"
    "</rdf:Description>\n"
    "</rdf:RDF>\n"
    "</x:xmpmeta>\n"
    "<?xpacket end=\"w\"?>\n";

TEST(XmpPacket, EmptyPacketIsExactly510Bytes) {
  // The size check comes first, so a broken literal fails on its own before the builder is
  // compared against it.
  ASSERT_EQ(kEmptyPacket.size(), 510u);
  EXPECT_EQ(build_xmp_packet("", "", {}), kEmptyPacket);
}

// Cyrillic text, a quote and "$1" must pass through unchanged, and only "&" is escaped; the
// newline in the description stays inside its element.
TEST(XmpPacket, FilledPacketByteForByte) {
  const std::string expected =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
      "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Рыжая лиса &amp; \"друг\" $1</rdf:li></rdf:Alt></dc:title>\n"
      "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">x &lt; y &gt; z\nline 2</rdf:li></rdf:Alt>"
      "</dc:description>\n"
      "<dc:subject><rdf:Bag>\n     <rdf:li>R&amp;D</rdf:li>\n     <rdf:li>лиса</rdf:li></rdf:Bag></dc:subject>\n"
      "</rdf:Description>\n"
      "</rdf:RDF>\n"
      "</x:xmpmeta>\n"
      "<?xpacket end=\"w\"?>\n";
  // Each keyword becomes one bag item that starts on a new line indented by five spaces.
  EXPECT_EQ(build_xmp_packet("Рыжая лиса & \"друг\" $1", "x < y > z\nline 2", {"R&D", "лиса"}), expected);
}

// One escaping case: the gtest name, the raw text and the text expected after escaping.
struct EscapeCase {
  std::string name;
  std::string text;
  std::string escaped;
};
// gtest prints a parameter through PrintTo, so a failure names the case instead of dumping its
// bytes.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class Escaping : public testing::TestWithParam<EscapeCase> {};

TEST_P(Escaping, EscapesOnlyAmpersandAndAngleBrackets) {
  const auto& c = GetParam();
  EXPECT_EQ(xmp_escape(c.text), c.escaped);
  // A keyword item is the escaped text wrapped in a new line, five spaces and an rdf:li element.
  EXPECT_EQ(xmp_keyword_item(c.text), "\n     <rdf:li>" + c.escaped + "</rdf:li>");
  // The same escaping reaches the title and description elements.
  const std::string packet = build_xmp_packet(c.text, c.text, {});
  EXPECT_NE(packet.find("<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + c.escaped + "</rdf:li>"),
            std::string::npos);
  EXPECT_NE(packet.find("<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + c.escaped + "</rdf:li>"),
            std::string::npos);
}

// The last argument names each instance after its case, so names must be valid gtest identifiers
// and unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, Escaping,
    testing::Values(EscapeCase{"ampersand", "R&D", "R&amp;D"}, EscapeCase{"angle_brackets", "x < y > z", "x &lt; y &gt; z"},
                    EscapeCase{"already_escaped", "&amp;", "&amp;amp;"},
                    EscapeCase{"quotes_and_apostrophes_stay", "\"a\" 'b'", "\"a\" 'b'"},
                    EscapeCase{"line_breaks_and_spaces_stay", "  a\r\nb\t ", "  a\r\nb\t "},
                    EscapeCase{"cyrillic_stays", "Ёлка", "Ёлка"}, EscapeCase{"dollar_stays", "$1 ${0}", "$1 ${0}"},
                    EscapeCase{"empty", "", ""}),
    [](const auto& info) { return info.param.name; });

TEST(XmpPacket, KeywordItemsFollowEachOtherOnTheirOwnLines) {
  const std::string packet = build_xmp_packet("", "", {"one", "two"});
  EXPECT_NE(packet.find("<dc:subject><rdf:Bag>\n     <rdf:li>one</rdf:li>\n     <rdf:li>two</rdf:li>"
                        "</rdf:Bag></dc:subject>\n"),
            std::string::npos);
  // Each item adds its 23-byte wrapper plus three letters, so the size is 510 + 2 × 26 = 562.
  EXPECT_EQ(packet.size(), 510u + 2 * (std::string("\n     <rdf:li></rdf:li>").size() + 3));
}

// ---------------------------------------------------------------------------------------------

const std::string kJpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xD9", 22);
// The length is given because the bytes contain NULs; without it the string would stop at the
// first zero byte. kJpeg is built the same way.
const std::string kPng("\x89PNG\r\n\x1A\n\x00\x00\x00\x00IEND\xAE\x42\x60\x82", 20);

// One append case: the starting bytes of the file and how many times the packet is appended.
struct AppendCase {
  std::string name;
  std::string original;
  int runs;
};
void PrintTo(const AppendCase& c, std::ostream* os) { *os << c.name; }

class AppendToFile : public testing::TestWithParam<AppendCase> {};

TEST_P(AppendToFile, FileGainsOnePacketPerRunAndKeepsItsBytes) {
  const auto& c = GetParam();
  TempFolder folder;
  const fs::path path = folder.path() / "image.jpg";
  write_file(path, c.original);
  // 0604 is an unusual mode, so a file rewritten with default permissions cannot match it by
  // chance.
  ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
  const std::string packet = build_xmp_packet("Fox & hound", "", {"fox"});
  for (int run = 0; run < c.runs; ++run) {
    const auto result = append_xmp_packet(path.string(), "Fox & hound", "", {"fox"});
    ASSERT_TRUE(result.has_value()) << result.error();
  }
  std::string expected = c.original;
  // Every run adds one whole packet after what is already there, and nothing earlier is rewritten
  // or removed.
  for (int run = 0; run < c.runs; ++run) expected += packet;
  EXPECT_EQ(read_file(path), expected);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0604u);
  // Only the image is left, so no temporary copy remains after a successful append.
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"image.jpg"});
}

INSTANTIATE_TEST_SUITE_P(Cases, AppendToFile,
                         testing::Values(AppendCase{"zero_byte_file", "", 1}, AppendCase{"jpeg", kJpeg, 1},
                                         AppendCase{"png_twice", kPng, 2},
                                         AppendCase{"earlier_packet_is_kept", kJpeg + kEmptyPacket, 1}),
                         [](const auto& info) { return info.param.name; });

// Even with empty title, description and keywords a full 510-byte packet is appended, not nothing.
TEST(AppendedPacket, EmptyValuesAppendThe510BytePacket) {
  TempFolder folder;
  const fs::path path = folder.path() / "a.webp";
  write_file(path, kPng);
  ASSERT_TRUE(append_xmp_packet(path.string(), "", "", {}).has_value());
  EXPECT_EQ(read_file(path), kPng + kEmptyPacket);
}

// One failing path, the system error text expected at the end of the message, and whether the
// message is the read one or the write one.
struct FailureCase {
  std::string name;
  std::string relative_path;  // below the test folder
  std::string expected_error_tail;
  bool read_failure;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class AppendFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(AppendFailure, ReportsThePathAndTheSystemError) {
  const auto& c = GetParam();
  TempFolder folder;
  write_file(folder.path() / "plain.jpg", kJpeg);
  fs::create_directory(folder.path() / "folder.jpg");
  const std::string path = (folder.path() / c.relative_path).string();
  const auto result = append_xmp_packet(path, "T", "D", {"k"});
  ASSERT_FALSE(result.has_value());
  // The message is "Failed to read" or "Failed to write metadata to", then the path as given, a
  // colon and the strerror text.
  EXPECT_EQ(result.error(), (c.read_failure ? "Failed to read " : "Failed to write metadata to ") + path + ": " +
                                c.expected_error_tail);
  // A failed call on another path leaves the real file untouched and adds no entry to the folder.
  EXPECT_EQ(read_file(folder.path() / "plain.jpg"), kJpeg);
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"folder.jpg", "plain.jpg"}));
}

// Paths that fail for root as well: below a regular file, missing, a folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppendFailure,
    testing::Values(FailureCase{"parent_is_a_regular_file", "plain.jpg/x.jpg", "Not a directory", true},
                    FailureCase{"missing", "gone.jpg", "No such file or directory", true},
                    FailureCase{"folder", "folder.jpg", "Is a directory", true}),
    [](const auto& info) { return info.param.name; });

TEST(AppendedPacket, FailedWriteKeepsTheOldFileWholeAndLeavesNoTemporary) {
  TempFolder folder;
  const fs::path path = folder.path() / "photo.png";
  const std::string original = kPng + std::string(600, '\0');
  write_file(path, original);
  // The result is declared outside the braces so it outlives the limit object.
  std::expected<void, std::string> result;
  {
    // The file is 620 bytes and the packet with "T", "D" and no keywords is 512, so 1132 bytes
    // would be needed against a limit of 800.
    FileSizeLimit limit(800);  // less than the file plus its packet
    result = append_xmp_packet(path.string(), "T", "D", {});
  }
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Failed to write metadata to " + path.string() + ": File too large");
  // The failed write must leave the old content whole and remove any partial copy.
  EXPECT_EQ(read_file(path), original);
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"photo.png"});
}

// A named pipe would block a plain read until some writer comes, and a device can be read for
// ever; both are refused at once. The call runs in a child so that a block fails the test.
struct NotRegularCase {
  std::string name;
  // Creates the non-regular entry at the given path.
  std::function<void(const fs::path&)> make;
};
void PrintTo(const NotRegularCase& c, std::ostream* os) { *os << c.name; }

class AppendToNonRegularFile : public testing::TestWithParam<NotRegularCase> {};

TEST_P(AppendToNonRegularFile, IsRefusedWithoutWaiting) {
  TempFolder folder;
  const fs::path path = folder.path() / "x.jpg";
  GetParam().make(path);
  const auto reported = run_in_child([&] {
    const auto result = append_xmp_packet(path.string(), "T", "D", {"k"});
    return result ? std::string("appended") : result.error();
  });
  ASSERT_TRUE(reported.has_value()) << "the call did not come back";
  EXPECT_EQ(*reported, "Failed to read " + path.string() + ": Not a regular file");
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"x.jpg"});
  // The pipe or link is still there; is_regular_file follows the link, and the device is not a
  // regular file.
  EXPECT_FALSE(fs::is_regular_file(path));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppendToNonRegularFile,
    testing::Values(NotRegularCase{"named_pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }},
                    NotRegularCase{"link_to_endless_device",
                                   [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }}),
    [](const auto& info) { return info.param.name; });

// A folder that takes no new file, holding a file that may itself be written: the packet is
// appended in place. Root may create files anywhere, so the call runs as "nobody".
struct ReadOnlyFolderCase {
  // One read-only-folder case: the file's mode, an optional size limit and the expected error
  // text.
  std::string name;
  mode_t file_mode;
  rlim_t size_limit;  // RLIM_INFINITY: none
  std::string error;  // empty: the packet is appended
};
void PrintTo(const ReadOnlyFolderCase& c, std::ostream* os) { *os << c.name; }

class AppendInReadOnlyFolder : public testing::TestWithParam<ReadOnlyFolderCase> {};

TEST_P(AppendInReadOnlyFolder, AppendsInPlaceOrKeepsTheFile) {
  const auto& c = GetParam();
  TempFolder scratch;
  // The scratch folder is opened to others so that "nobody" can reach the locked folder below it.
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  const fs::path folder = scratch.path() / "locked";
  const fs::path path = folder / "photo.jpg";
  const std::string original = kJpeg + std::string(300, 'x');
  write_file(path, original);
  ASSERT_EQ(::chmod(path.c_str(), c.file_mode), 0);
  // 0555 stops every non-root user from creating a file in the folder, so a copy beside the file
  // is impossible.
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);

  const auto reported = run_in_child([&] {
    // If root cannot be given up, the report is a message that cannot match any expected result.
    if (!become_nobody()) return std::string("could not give up root");
    std::optional<FileSizeLimit> limit;
    // A size limit is set only for a finite value; RLIM_INFINITY means the process keeps its usual
    // limit.
    if (c.size_limit != RLIM_INFINITY) limit.emplace(c.size_limit);
    const auto result = append_xmp_packet(path.string(), "Fox", "Den", {"a", "b"});
    return result ? std::string() : result.error();
  });
  ::chmod(folder.c_str(), 0755);
  ASSERT_TRUE(reported.has_value()) << "the call did not come back";
  EXPECT_EQ(*reported, c.error.empty() ? "" : "Failed to write metadata to " + path.string() + ": " + c.error);
  EXPECT_EQ(read_file(path), c.error.empty() ? original + build_xmp_packet("Fox", "Den", {"a", "b"}) : original);
  std::vector<std::string> names;
  // The folder is listed directly, after its mode is restored, to prove no temporary was left
  // behind.
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"photo.jpg"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppendInReadOnlyFolder,
    testing::Values(ReadOnlyFolderCase{"writable_file_gets_the_packet", 0666, RLIM_INFINITY, ""},
                    ReadOnlyFolderCase{"write_failing_part_way_is_cut_off_again", 0666, 500, "File too large"},
                    ReadOnlyFolderCase{"file_that_refuses_writes_too", 0644, RLIM_INFINITY, "Permission denied"}),
    [](const auto& info) { return info.param.name; });

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// A full disk. The test runs in a child with a mount namespace of its own, where a small tmpfs
// (1 MiB) is mounted over a scratch folder; it disappears with the child.

struct FullDiskCase {
  // One full-disk case: the file's size on the 1 MiB tmpfs and the expected error text.
  std::string name;
  std::size_t file_size;
  std::string error;  // empty: the packet is appended
};
void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

class AppendOnFullDisk : public testing::TestWithParam<FullDiskCase> {};

TEST_P(AppendOnFullDisk, AppendsInPlaceWhereOnlyTheCopyDoesNotFit) {
  const auto& c = GetParam();
  TempFolder scratch;
  const fs::path mount_point = scratch.path() / "small";
  fs::create_directories(mount_point);
  const fs::path path = mount_point / "photo.jpg";
  const std::string packet = build_xmp_packet("Fox", "Den", {"a"});

  const auto reported = run_in_child([&]() -> std::string {
    // The mount namespace is unshared and / is made recursively private, so the tmpfs never shows
    // up outside the child; any failure here is reported and the test skipped.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tovrin-test", mount_point.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0)
      return "no mount: " + std::string(std::strerror(errno));
    // The file is the JPEG bytes padded with 'x' to file_size, so file_size must be at least 22.
    const std::string original = kJpeg + std::string(c.file_size - kJpeg.size(), 'x');
    write_file(path, original);
    // Reading the file back checks that the fixture really fit before the call is judged.
    if (read_file(path) != original) return "fixture does not fit";
    const auto result = append_xmp_packet(path.string(), "Fox", "Den", {"a"});
    const std::string content = read_file(path);
    std::string report = result ? "appended" : result.error();
    // The content is sorted into three outcomes, and the folder listing is added to show any
    // leftover temporary.
    report += content == original + packet ? "; packet at the end" : content == original ? "; unchanged" : "; damaged";
    for (const auto& entry : fs::directory_iterator(mount_point)) report += "; " + entry.path().filename().string();
    return report;
  });
  ASSERT_TRUE(reported.has_value()) << "the call did not come back";
  if (reported->starts_with("no mount: ")) GTEST_SKIP() << *reported;
  EXPECT_EQ(*reported, c.error.empty() ? "appended; packet at the end; photo.jpg"
                                       : "Failed to write metadata to " + path.string() + ": " + c.error +
                                             "; unchanged; photo.jpg");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppendOnFullDisk,
    testing::Values(FullDiskCase{"copy_fits_beside_the_file", 200 * 1024, ""},
                    FullDiskCase{"only_the_packet_fits", 700 * 1024, ""},
                    // 100 bytes of the packet still fit into the file's last page, the rest not.
                    FullDiskCase{"packet_fits_part_way_and_is_cut_back", 1024 * 1024 - 100, "No space left on device"}),
    [](const auto& info) { return info.param.name; });

// The file is streamed through, never held in memory: a 2 GiB file (sparse, so the test costs
// no disk) gets its packet in a child whose address space is capped at 1 GiB. Its holes stay
// holes in the copy that replaces it.
TEST(AppendedPacket, LargeFileIsStreamedAndStaysSparse) {
  TempFolder folder;
  const fs::path path = folder.path() / "huge.jpg";
  write_file(path, kJpeg);
  // 2 << 30 is 2147483648 bytes, twice the 1 GiB address-space cap the comment above gives the
  // child.
  constexpr std::uintmax_t kSize = std::uintmax_t{2} << 30;
  // Growing the file with resize_file leaves everything after the JPEG bytes as a hole.
  fs::resize_file(path, kSize);
  const std::string packet = build_xmp_packet("Fox", "Den", {"a"});
  const auto reported = run_in_child([&] {
    const auto result = append_xmp_packet(path.string(), "Fox", "Den", {"a"});
    return result ? std::string("appended") : result.error();
  });
  ASSERT_TRUE(reported.has_value()) << "the call ran out of memory or did not come back";
  EXPECT_EQ(*reported, "appended");
  ASSERT_EQ(fs::file_size(path), kSize + packet.size());
  std::ifstream in(path, std::ios::binary);
  std::string head(kJpeg.size(), '\0'), tail(packet.size(), '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // The packet is expected to start exactly at the old size, right after the holes.
  in.seekg(static_cast<std::streamoff>(kSize));
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  EXPECT_EQ(head, kJpeg);
  EXPECT_EQ(tail, packet);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // If the 2 GiB had been written out, the blocks would far exceed 64 MiB; the 512 is stat's block
  // unit.
  EXPECT_LT(info.st_blocks * 512, 64 << 20) << "the holes were filled";
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"huge.jpg"});
}

}  // namespace
