/*
 * Turns a path written with U+FFFD in place of invalid UTF-8 back into the real path on disk. A
 * path that exists as given, or that holds no U+FFFD, is returned untouched. Otherwise each
 * component is checked in turn: a component that exists is kept, and one that does not is matched
 * in its folder by entry_read_as against the lossy form of each entry's name. No state is kept
 * between calls.
 */
#include "platform/name_lookup.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <optional>

#include "platform/owned.hpp"
#include "platform/paths.hpp"
#include "platform/unicode_text.hpp"

namespace tovrin::platform {
namespace {

bool entry_exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The one entry of `folder` whose name, made lossy, reads `lossy_name`.
std::expected<std::string, NameLookupFailure> entry_read_as(const std::string& folder, std::string_view lossy_name) {
  const Owned<DIR, ::closedir> listing(::opendir(folder.empty() ? "." : folder.c_str()));
  if (!listing) return std::unexpected(NameLookupFailure::not_found);
  std::optional<std::string> found;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    // An entry whose name is valid UTF-8 is its own lossy form and is skipped. A second match
    // fails the whole lookup as ambiguous instead of taking whichever entry readdir lists first.
    if (text::is_valid_utf8(name) || text::lossy_utf8(name) != lossy_name) continue;
    if (found) return std::unexpected(NameLookupFailure::ambiguous);
    found = std::string(name);
  }
  if (!found) return std::unexpected(NameLookupFailure::not_found);
  return *found;
}

}  // namespace

std::expected<std::string, NameLookupFailure> find_by_page_name(std::string_view path) {
  if (path.empty() || holds_nul(path)) return std::unexpected(NameLookupFailure::not_found);
  std::string given(path);
  // This is the quick path: without U+FFFD no component can stand for an invalid name, so the
  // folders are not scanned.
  if (entry_exists(given) || given.find(kReplacementCharacter) == std::string::npos) return given;

  // Component by component: whatever exists as written is kept, and only a component that names
  // nothing is looked up among the entries of the folder found so far.
  std::string found = path.starts_with('/') ? "/" : "";
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    std::string next = join_path(found, component);
    // Example: "/a/b\xEF\xBF\xBD" with a real entry "b\xFF" in "/a". "/a" exists and is kept;
    // "/a/b\xEF\xBF\xBD" does not, so "/a" is scanned and the result is "/a/b\xFF".
    if (!entry_exists(next)) {
      if (component.find(kReplacementCharacter) == std::string_view::npos)
        return std::unexpected(NameLookupFailure::not_found);
      auto real_name = entry_read_as(found, component);
      if (!real_name) return std::unexpected(real_name.error());
      next = join_path(found, *real_name);
    }
    found = std::move(next);
  }
  // A trailing slash on the given path is kept, because join_path drops it along with the empty
  // last component.
  if (path.ends_with('/') && !found.ends_with('/')) found += '/';
  return found;
}

}  // namespace tovrin::platform
