/*
 * Decides which WebKit downloads from the app page the host accepts, what name they get, and how a
 * finished one is kept. The two address tests compare a raw C string against the app origin and
 * treat null as no match. keep_page_download reads the host's temporary file whole and hands its
 * bytes to the platform saver, passing each platform error text through as the unexpected value.
 */
#include "shell/page_download.hpp"

#include <string_view>

#include "platform/download_folder.hpp"
#include "platform/file_reader.hpp"

namespace tovrin {
namespace {

// substr clamps to the text's length, so a text shorter than the prefix simply compares unequal:
// "da" against "data:" gives "da" != "data:".
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

bool is_page_download_address(const char* uri, const std::string& app_origin) {
  if (!uri) return false;
  const std::string_view address(uri);
  return starts_with(address, "data:") || starts_with(address, "blob:" + app_origin + "/");
}

std::string page_download_file_name(const char* suggested) {
  return platform::download_file_name(suggested ? suggested : "");
}

std::expected<std::optional<std::string>, std::string> keep_page_download(bool failed, const std::string& temp_file,
                                                                          const std::string& folder,
                                                                          const std::string& file_name) {
  // A failed download is a success with no path; the temporary file is neither read nor saved.
  if (failed) return std::optional<std::string>();
  auto content = platform::read_whole_file(temp_file);
  if (!content) return std::unexpected(std::move(content.error()));
  auto saved = platform::save_as_new_file(folder, file_name, *content);
  if (!saved) return std::unexpected(std::move(saved.error()));
  return std::optional<std::string>(std::move(*saved));
}

bool is_on_origin(const char* uri, const std::string& app_origin) {
  if (!uri) return false;
  const std::string_view page(uri);
  return page == app_origin || starts_with(page, app_origin + "/");
}

}  // namespace tovrin
