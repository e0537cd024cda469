// Which addresses are handed to the desktop's web handler, and how.

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/shell_commands.hpp"
#include "platform/web_address.hpp"

namespace {

namespace fs = std::filesystem;

TEST(WebAddress, OnlyHttpAndHttpsWithAHost) {
  struct Case {
    const char* url;
    bool web;
  };
  const Case cases[] = {
      {"https://example.com/a?b=1&c=\"2\"|^%25", true},
      {"HTTP://Example.com", true},
      {"http://localhost:8080/path", true},
      {"https://", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"mailto:someone@example.com", false},
      {"example.com", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tovrin::platform::is_web_address(c.url), c.web) << c.url;
}

// A stand-in registered as the desktop's handler for http, https and (to catch a leak) the
// other kinds of address the tests pass: it writes each
// argument it gets on a line of its own, and one "--" line per start.
class FakeBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tovrin-open-url-XXXXXX";
    root_ = ::mkdtemp(pattern);
    log_ = root_ / "starts.log";
    const fs::path script = root_ / "browser.sh";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log_.string()
                          << "'; done\necho -- >> '" << log_.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    fs::create_directories(root_ / "data" / "applications");
    std::ofstream(root_ / "data" / "applications" / "tovrin-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/javascript;"
           "x-scheme-handler/mailto;text/plain;\n";
    fs::create_directories(root_ / "config");
    std::ofstream(root_ / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=tovrin-test-browser.desktop\n"
           "x-scheme-handler/https=tovrin-test-browser.desktop\n"
           "x-scheme-handler/javascript=tovrin-test-browser.desktop\n"
           "x-scheme-handler/mailto=tovrin-test-browser.desktop\ntext/plain=tovrin-test-browser.desktop\n";
    // GIO reads these when it first looks for handlers, which is in this test.
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root_ / "none").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root_ / "none").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }

  // The arguments of each start, once `starts` starts have been seen (or the time is up).
  std::vector<std::vector<std::string>> wait_for_starts(size_t starts) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    std::vector<std::vector<std::string>> seen;
    while (std::chrono::steady_clock::now() < end) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      seen.clear();
      std::ifstream in(log_);
      std::vector<std::string> current;
      for (std::string line; std::getline(in, line);) {
        if (line == "--") {
          seen.push_back(current);
          current.clear();
        } else {
          current.push_back(line);
        }
      }
      if (seen.size() >= starts) return seen;
      g_usleep(20000);
    }
    return seen;
  }

  fs::path root_, log_;
};

TEST_F(FakeBrowser, TheAddressArrivesWholeAsOneArgumentAndOthersNever) {
  const std::string tricky = "https://example.com/search?q=a&b=\"c\"|d^e%25f";
  for (const char* ignored : {"file:///etc/passwd", "javascript:alert(1)", "mailto:a@example.com", "", "not a url"})
    tovrin::shell::open_url(ignored);
  tovrin::shell::open_url(tricky);
  const auto starts = wait_for_starts(1);
  ASSERT_EQ(starts.size(), 1u) << "the handler was not started exactly once";
  EXPECT_EQ(starts[0], std::vector<std::string>{tricky});
  // Nothing else turns up later either.
  g_usleep(300000);
  EXPECT_EQ(wait_for_starts(1).size(), 1u);
}

}  // namespace
