// The embedded front-end files and the application context built around them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/app_context.hpp"
#include "shell/embedded_files.hpp"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes unchanged, so the comparison with the table's bytes is exact.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A new table is built from embedded_front_end_entries() on each call, so no test depends on state
// left by another.
EmbeddedFileTable table() { return EmbeddedFileTable(embedded_front_end_entries()); }

// Every regular file under the dist folder must come back from the table identical in bytes. The
// equal count shows the table holds no entries beyond those files, and at least three must exist.
TEST(EmbeddedFiles, EveryDistFileComesBackByteForByte) {
  size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(TOVRIN_DIST_DIR)) {
    if (!entry.is_regular_file()) continue;
    // generic_string gives '/' separators on every platform. A file dist/assets/x.js becomes the
    // key "/assets/x.js".
    const std::string request = "/" + fs::relative(entry.path(), TOVRIN_DIST_DIR).generic_string();
    const auto bytes = table().get(request);
    ASSERT_TRUE(bytes) << request;
    EXPECT_TRUE(*bytes == read_file(entry.path())) << request;
    ++count;
  }
  EXPECT_EQ(count, table().list().size());
  EXPECT_GE(count, 3u);
}

TEST(EmbeddedFiles, StartPageNamesItsBundleAndHasNoInlineCode) {
  const auto page = table().get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(page->find("<title>Tovrin — Metadata &amp; EXIF Embedder</title>"), std::string::npos);
  EXPECT_NE(page->find("href=\"/favicon.svg\""), std::string::npos);
  // The policy below has style-src 'self', which would block an inline style element.
  EXPECT_EQ(page->find("<style"), std::string::npos);
  // The one content policy: scripts, styles and fonts from the app's own files only, pictures
  // also from the asset scheme, connections only to the generation service and Google's API
  // (the two addresses the front end was built with), and nothing else.
  const std::string policy =
      std::string("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'self'; "
                  "style-src 'self'; font-src 'self'; img-src 'self' asset: data:; connect-src ") +
      TOVRIN_SERVICE_BASE_URL + " " + TOVRIN_GEMINI_API_BASE_URL + "; base-uri 'none'; form-action 'none'\" />";
  // This is an exact substring match, so the built page must carry the same order and spacing,
  // including the two service addresses inserted at build time.
  EXPECT_NE(page->find(policy), std::string::npos) << *page;
  // The first and last occurrences match only when the policy appears once.
  EXPECT_EQ(page->find("Content-Security-Policy"), page->rfind("Content-Security-Policy"));
  // Every script is external: each <script has a src.
  for (size_t at = page->find("<script"); at != std::string::npos; at = page->find("<script", at + 1)) {
    // The check looks only inside the opening tag, up to its first '>'.
    const size_t end = page->find('>', at);
    EXPECT_NE(page->substr(at, end - at).find(" src=\"/assets/index-"), std::string::npos);
  }
}

// resolve serves the start page for any request without an exact entry and reports through its
// second argument what it served. get matches exact keys only, so "/" misses. Lookup is
// case-sensitive, which is why "/Favicon.svg" and "/INDEX.HTML" miss.
TEST(EmbeddedFiles, LookupFallsBackToTheStartPage) {
  const auto start = table().get("/index.html");
  ASSERT_TRUE(start);
  struct Case {
    const char* request;
    const char* served;
  };
  const Case cases[] = {{"/", "/index.html"},          {"/index.html", "/index.html"},
                        {"/index", "/index.html"},     {"/no/such/file.js", "/index.html"},
                        {"/favicon.svg", "/favicon.svg"}, {"/Favicon.svg", "/index.html"}};
  for (const auto& c : cases) {
    std::string served;
    const auto bytes = table().resolve(c.request, &served);
    ASSERT_TRUE(bytes) << c.request;
    EXPECT_EQ(served, c.served) << c.request;
  }
  EXPECT_FALSE(table().get("/"));
  EXPECT_FALSE(table().get("/INDEX.HTML"));
}

// An entry whose stored stream cannot be read back gives nothing from get. resolve then gives
// nothing too, because its fallback is that same start-page entry.
TEST(EmbeddedFiles, ADamagedStreamGivesNothing) {
  static const unsigned char garbage[] = {0x1b, 0xff, 0x00, 0x12, 0x34};
  const EmbeddedEntry entries[] = {{"/index.html", {reinterpret_cast<const std::byte*>(garbage), sizeof garbage}}};
  EmbeddedFileTable broken(entries);
  EXPECT_FALSE(broken.get("/index.html"));
  EXPECT_FALSE(broken.resolve("/anything"));
}

// Only the extension decides the type, and an unknown one gives application/octet-stream.
TEST(EmbeddedFiles, MediaTypeByExtension) {
  EXPECT_EQ(media_type_for("/index.html"), "text/html");
  EXPECT_EQ(media_type_for("/assets/index-abc.js"), "text/javascript");
  EXPECT_EQ(media_type_for("/assets/index-abc.css"), "text/css");
  EXPECT_EQ(media_type_for("/favicon.svg"), "image/svg+xml");
  EXPECT_EQ(media_type_for("/app-icon.png"), "image/png");
  EXPECT_EQ(media_type_for("/unknown.bin"), "application/octet-stream");
}

TEST(AppContext, BuildsTheFixedDescription) {
  auto context = load_app_context(table());
  ASSERT_TRUE(context) << context.error();
  const auto& config = context->config;
  EXPECT_EQ(config.product_name, "Tovrin");
  EXPECT_EQ(config.version, "1.0.0");
  EXPECT_EQ(context->package.version.major, 1u);
  EXPECT_EQ(context->package.authors, std::vector<std::string>{"Hollowmere"});
  EXPECT_EQ(context->package.description, "Tovrin Desktop Application");
  ASSERT_EQ(config.windows.size(), 1u);
  const WindowConfig* main = context->window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->title, "Tovrin");
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->width, 1280);
  EXPECT_EQ(main->height, 820);
  EXPECT_TRUE(main->center);
  EXPECT_FALSE(main->decorations);
  EXPECT_FALSE(main->zoom_hotkeys_enabled);
  EXPECT_FALSE(main->incognito);
  // The config carries no content policy; the only one is the meta tag checked in the start page.
  EXPECT_FALSE(config.content_security_policy);
  EXPECT_TRUE(config.asset_protocol_enabled);
  EXPECT_EQ(config.asset_scope, std::vector<std::string>{"**"});
  EXPECT_EQ(config.icons.front(), "icons/32x32.png");
  // 4096 bytes are 32 × 32 pixels × 4 RGBA bytes, matching the 32x32 icon listed first. The loop
  // checks the alpha byte at offset 3 of every pixel.
  ASSERT_EQ(context->icon.rgba.size(), 4096u);
  for (size_t i = 3; i < context->icon.rgba.size(); i += 4)
    ASSERT_EQ(std::to_integer<int>(context->icon.rgba[i]), 255) << "pixel " << i / 4 << " is not opaque";
  EXPECT_TRUE(context->files.get("/index.html"));
}

// allows takes a window label, whether the page is local, a plugin name and an operation. Only the
// listed window operations pass for the local main window. Another label, a remote page or another
// plugin is refused.
TEST(AppContext, GrantsAllowOnlyTheListedHostOperations) {
  auto context = build_app_context(table());
  ASSERT_TRUE(context);
  const Grants& grants = context->grants;
  for (const char* allowed : {"close", "minimize", "maximize", "unmaximize", "toggle_maximize", "inner_size",
                              "is_maximized", "title"})
    EXPECT_TRUE(grants.allows("main", true, "window", allowed)) << allowed;
  for (const char* refused : {"start_dragging", "set_title", "set_size", "set_position", "create"})
    EXPECT_FALSE(grants.allows("main", true, "window", refused)) << refused;
  EXPECT_FALSE(grants.allows("other", true, "window", "close"));
  EXPECT_FALSE(grants.allows("main", false, "window", "close")) << "remote pages get nothing";
  EXPECT_FALSE(grants.allows("main", true, "webview", "create_webview"));
}

// A valid version has exactly three numeric parts, with no leading zeros and no empty part. A '-'
// must be followed by a pre-release text, and a build text follows '+'.
TEST(SemanticVersion, ParsesAndRejects) {
  auto v = parse_semantic_version("1.0.0");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  auto pre = parse_semantic_version("2.10.3-beta.1+build.5");
  ASSERT_TRUE(pre);
  EXPECT_EQ(pre->minor, 10u);
  EXPECT_EQ(pre->pre_release, "beta.1");
  EXPECT_EQ(pre->build, "build.5");
  for (const char* bad : {"1.0", "1.0.0.0", "01.0.0", "a.b.c", "1.0.0-", "", "1..0"})
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
}

}  // namespace
}  // namespace tovrin
