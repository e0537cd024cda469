// What the asset scheme serves: pictures only, by their extension in any case, each under its
// own media type, with headers that keep the web view from sniffing another type into them,
// from keeping them in a cache and from letting any page but the application's read them.

#include "shell/asset_scheme.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace tovrin {
namespace {

TEST(AssetScheme, ServesPicturesOnlyUnderTheirOwnMediaTypes) {
  struct Case {
    const char* path;
    std::optional<std::string_view> type;
  };
  const Case cases[] = {
      {"/photos/a.jpg", "image/jpeg"},
      {"/photos/A.JPG", "image/jpeg"},
      {"/photos/b.jpeg", "image/jpeg"},
      {"/photos/c.PNG", "image/png"},
      {"/photos/d.webp", "image/webp"},
      {"/photos/archive.2024.jpg", "image/jpeg"},
      {"/photos/\xD0\x9B\xD0\xB8\xD1\x81\xD0\xB0.WebP", "image/webp"},
      // Anything a page could run, read or be made of is not served.
      {"/photos/module.js", std::nullopt},
      {"/photos/module.mjs", std::nullopt},
      {"/photos/data.json", std::nullopt},
      {"/photos/page.html", std::nullopt},
      {"/photos/style.css", std::nullopt},
      {"/photos/LOGO.SVG", "image/svg+xml"},
      {"/photos/drawing.eps", std::nullopt},
      {"/photos/drawing.ai", std::nullopt},
      {"/photos/a.jpg.js", std::nullopt},
      {"/photos/a.jpg/", std::nullopt},
      {"/photos.jpg/readme", std::nullopt},
      {"/photos/jpg", std::nullopt},
      {"/photos/.jpgx", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_picture_type(c.path), c.type) << c.path;
}

TEST(AssetScheme, AnswersAreNeitherSniffedNorKeptNorReadByOtherPages) {
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : asset_response_headers()) {
    EXPECT_TRUE(headers.emplace(std::string(name), std::string(value)).second) << "twice: " << name;
  }
  EXPECT_EQ(headers, (std::map<std::string, std::string>{
                         {"Access-Control-Allow-Origin", "tovrin://localhost"},
                         {"X-Content-Type-Options", "nosniff"},
                         {"Cache-Control", "no-store"},
                     }));
}

}  // namespace
}  // namespace tovrin
