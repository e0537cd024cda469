// Which addresses are handed to the desktop's web handler.

#include <gtest/gtest.h>

#include "platform/web_address.hpp"

namespace {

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

}  // namespace
