// The addresses a download from the app page may come from, the name it is saved under, and
// what of it reaches the download folder once WebKit is done with it.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "embedding_test_support.hpp"
#include "shell/page_download.hpp"

namespace tovrin {
namespace {

// The app's own origin, which every address and origin case below is judged against; a host that
// merely starts with "localhost" does not match it.
const std::string kOrigin = "tovrin://localhost";

// One address and whether a download from it is accepted; a null uri is one of the cases.
struct AddressCase {
  const char* uri;
  bool taken;
};

class PageDownloadAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(PageDownloadAddress, IsTakenOnlyFromThePageItself) {
  // A null uri is printed as "null", since streaming a null char pointer is undefined.
  EXPECT_EQ(is_page_download_address(GetParam().uri, kOrigin), GetParam().taken) << (GetParam().uri ? GetParam().uri : "null");
}

// Only blob addresses whose origin is exactly kOrigin, and data addresses, are taken; blobs of
// other or look-alike origins, the page's own tovrin address, other schemes, the empty string and
// null are all refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageDownloadAddress,
    ::testing::Values(AddressCase{"blob:tovrin://localhost/0b7c-44", true},
                      AddressCase{"data:text/csv;charset=utf-8,a%2Cb", true},
                      AddressCase{"blob:tovrin://localhost.evil.example/1", false},
                      AddressCase{"blob:tovrin://localhostx/1", false},
                      AddressCase{"blob:https://example.org/1", false},
                      AddressCase{"blob:null/1", false},
                      AddressCase{"https://example.org/sheet.csv", false},
                      AddressCase{"tovrin://localhost/sheet.csv", false},
                      AddressCase{"file:///etc/passwd", false},
                      AddressCase{"asset://localhost/%2Fhome%2Fa.jpg", false},
                      AddressCase{"", false},
                      AddressCase{nullptr, false}));

struct OriginCase {
  const char* uri;
  bool on;
};

class AppOrigin : public ::testing::TestWithParam<OriginCase> {};

TEST_P(AppOrigin, IsTheOriginOrBelowIt) { EXPECT_EQ(is_on_origin(GetParam().uri, kOrigin), GetParam().on); }

INSTANTIATE_TEST_SUITE_P(Cases, AppOrigin,
                         ::testing::Values(OriginCase{"tovrin://localhost/index.html", true},
                                           OriginCase{"tovrin://localhost", true},
                                           OriginCase{"tovrin://localhost.evil/index.html", false},
                                           OriginCase{"tovrin://localhostx", false},
                                           OriginCase{"about:blank", false},
                                           OriginCase{nullptr, false}));

struct SuggestedName {
  const char* suggested;
  std::string saved_as;
};

class PageDownloadFileName : public ::testing::TestWithParam<SuggestedName> {};

TEST_P(PageDownloadFileName, IsTheSuggestedNameOrDownload) {
  EXPECT_EQ(page_download_file_name(GetParam().suggested), GetParam().saved_as);
}

// A null or empty suggestion becomes "download", and the slash in "../forest.csv" becomes an
// underscore, so the name cannot climb out of the download folder.
INSTANTIATE_TEST_SUITE_P(Cases, PageDownloadFileName,
                         ::testing::Values(SuggestedName{nullptr, "download"}, SuggestedName{"", "download"},
                                           SuggestedName{"forest.csv", "forest.csv"},
                                           SuggestedName{"../forest.csv", ".._forest.csv"}));

// What WebKit wrote of a download that failed is only part of the file: none of it reaches the
// download folder, which is not even made. A finished one is saved whole, beside what is there.
TEST(KeepPageDownload, AFailedDownloadLeavesNoFileAFinishedOneIsSavedWhole) {
  namespace fs = std::filesystem;
  using Kept = std::expected<std::optional<std::string>, std::string>;
  testing_support::ScratchFolder scratch;
  const std::string written = (scratch / "download").string();
  const fs::path folder = scratch / "Downloads";
  // The first argument true marks the download as failed: its partial CSV yields no saved path,
  // and the folder is never created.
  testing_support::write_file(written, "Filename,Title\r\n\"forest.jpg\",\"Fo");
  EXPECT_EQ(keep_page_download(true, written, folder.string(), "forest.csv"), Kept(std::nullopt));
  EXPECT_FALSE(fs::exists(folder));

  testing_support::write_file(written, "Filename,Title\r\n");
  // A finished download is copied under the suggested name; a second copy with the same name
  // becomes "forest (1).csv" beside the first, and both hold the whole content.
  EXPECT_EQ(keep_page_download(false, written, folder.string(), "forest.csv"), Kept((folder / "forest.csv").string()));
  EXPECT_EQ(keep_page_download(false, written, folder.string(), "forest.csv"),
            Kept((folder / "forest (1).csv").string()));
  EXPECT_EQ(testing_support::read_file(folder / "forest.csv"), "Filename,Title\r\n");
  EXPECT_EQ(testing_support::read_file(folder / "forest (1).csv"), "Filename,Title\r\n");

  // With the written file gone, the result is the error text for the missing file rather than a
  // path or nullopt.
  fs::remove(written);
  EXPECT_EQ(keep_page_download(false, written, folder.string(), "forest.csv"),
            Kept(std::unexpected(std::string("No such file or directory"))));
}

}  // namespace
}  // namespace tovrin
