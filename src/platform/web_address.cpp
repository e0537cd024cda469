#include "platform/web_address.hpp"

#include <gio/gio.h>

namespace tovrin::platform {

bool is_web_address(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  const bool web = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) &&
                   host && *host;
  g_uri_unref(uri);
  return web;
}

void open_web_address(const std::string& url) {
  // Asynchronous: finding and starting the handler can take a while (a D-Bus-activated
  // browser), and the caller never waits. GIO starts the handler detached, with the URI as one
  // argument; the outcome is dropped.
  g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, nullptr, nullptr);
}

}  // namespace tovrin::platform
