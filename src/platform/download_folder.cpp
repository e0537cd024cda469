/*
 * Finds the download folder, turns a page's suggested name into one plain file name, and saves
 * content under the first free numbered form of it. save_as_new_file relies on write_new_file's
 * exclusive create: EEXIST moves on to the next number, so a name is claimed only by the create
 * itself.
 */
#include "platform/download_folder.hpp"

#include <glib.h>

#include <cerrno>

#include "platform/atomic_file.hpp"
#include "platform/paths.hpp"
#include "platform/system_error.hpp"

namespace tovrin::platform {
namespace {

// Enough for every sane case; past it the folder is full of copies and something is wrong.
constexpr unsigned kMostNumberedNames = 10000;

}  // namespace

std::string user_download_folder() {
  // A null or empty answer from GLib means no download folder is configured.
  if (const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); configured && *configured) {
    return configured;
  }
  return join_path(g_get_home_dir(), "Downloads");
}

std::string download_file_name(std::string_view suggested) {
  std::string name(suggested);
  for (char& c : name) {
    if (c == '/' || c == '\0') c = '_';
  }
  if (name.empty() || name == "." || name == "..") return "download";
  return name;
}

std::string numbered_file_name(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  const std::string suffix = " (" + std::to_string(n) + ")";
  // The last dot marks the extension, so "a.tar.gz" with n = 1 becomes "a.tar (1).gz"; a leading
  // dot, as in ".profile", is no extension.
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name) + suffix;
  return std::string(name.substr(0, dot)) + suffix + std::string(name.substr(dot));
}

std::expected<std::string, std::string> save_as_new_file(const std::string& folder, std::string_view name,
                                                         std::string_view content) {
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) return std::unexpected(system_error_text(errno));
  for (unsigned n = 0; n < kMostNumberedNames; ++n) {
    const std::string path = join_path(folder, numbered_file_name(name, n));
    const auto written = write_new_file(path, content);
    if (written) return path;
    // Any error but EEXIST ends the search at once; after 10000 taken names (n from 0 to 9999) the
    // answer is the EEXIST text.
    if (written.error() != EEXIST) return std::unexpected(system_error_text(written.error()));
  }
  return std::unexpected(system_error_text(EEXIST));
}

}  // namespace tovrin::platform
