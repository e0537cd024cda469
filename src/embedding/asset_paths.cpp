/*
 * Takes paths apart as text, without touching the disk. split_path strips trailing slashes and
 * "/." components, then splits at the last slash; path_extension and lower_case_extension build on
 * its name. Only file_system_reports_on asks the file system, through stat.
 */
#include "embedding/asset_paths.hpp"

#include "platform/unicode_text.hpp"

#include <sys/stat.h>

namespace tovrin::commands {
namespace {

std::string_view strip_trailing_separators(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

PathParts split_path(std::string_view path) {
  path = strip_trailing_separators(path);
  // A "." component names the folder it stands in, so "a.jpg/." is the file a.jpg.
  while (path.size() > 2 && path.ends_with("/.")) path = strip_trailing_separators(path.substr(0, path.size() - 2));

  const size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string_view folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  if (slash != std::string_view::npos) {
    folder = strip_trailing_separators(folder);
    // For "/a.jpg" the folder is "/"; for "a.jpg" it is empty.
    if (folder.empty()) folder = path.substr(0, 1);  // the root itself
  }
  PathParts parts{folder, std::nullopt};
  // "/" and "x/.." have no name. "/a/b.txt/" gives folder "/a" and name "b.txt".
  if (!last.empty() && last != "." && last != "..") parts.name = last;
  return parts;
}

std::optional<std::string_view> path_extension(std::string_view path) {
  const auto name = split_path(path).name;
  if (!name) return std::nullopt;
  std::string_view stem, extension;
  if (!text::split_extension(*name, stem, extension)) return std::nullopt;
  return extension;
}

std::string lower_case_extension(std::string_view path) {
  const auto extension = path_extension(path);
  return extension ? text::to_lower(text::lossy_utf8(*extension)) : std::string();
}

bool file_system_reports_on(std::string_view path) {
  // An empty path, or one holding a NUL, answers false before stat, because the C string would end
  // at the NUL.
  if (path.empty() || holds_nul(path)) return false;
  struct stat info;
  return ::stat(std::string(path).c_str(), &info) == 0;
}

}  // namespace tovrin::commands
