#include "shell/page_download.hpp"

#include <string_view>

namespace tovrin {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

bool is_page_download_address(const char* uri, const std::string& app_origin) {
  if (!uri) return false;
  const std::string_view address(uri);
  return starts_with(address, "data:") || starts_with(address, "blob:" + app_origin + "/");
}

bool is_on_origin(const char* uri, const std::string& app_origin) {
  if (!uri) return false;
  const std::string_view page(uri);
  return page == app_origin || starts_with(page, app_origin + "/");
}

}  // namespace tovrin
