// The addresses a download from the app page may come from.

#include <gtest/gtest.h>

#include "shell/page_download.hpp"

namespace tovrin {
namespace {

const std::string kOrigin = "tovrin://localhost";

struct AddressCase {
  const char* uri;
  bool taken;
};

class PageDownloadAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(PageDownloadAddress, IsTakenOnlyFromThePageItself) {
  EXPECT_EQ(is_page_download_address(GetParam().uri, kOrigin), GetParam().taken) << (GetParam().uri ? GetParam().uri : "null");
}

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

}  // namespace
}  // namespace tovrin
