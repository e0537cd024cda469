#pragma once
// How the embedding and file-output commands take apart the paths they are given: the last
// component is the file name (trailing separators and "." components do not count, ".." and a
// bare root have none), the folder part is everything before it, and the extension is the text
// after the file name's last dot.

#include "platform/name_lookup.hpp"
#include "platform/paths.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tovrin::commands {

struct PathParts {
  std::string_view folder;                // empty for a bare relative name
  std::optional<std::string_view> name;   // none for a bare root, "." or ".."
};

PathParts split_path(std::string_view path);

// The extension of the path's file name with its letter case kept, or none.
std::optional<std::string_view> path_extension(std::string_view path);

// The extension as the commands compare it: made valid UTF-8, then fully lower-cased; a path
// without one gives the empty text.
std::string lower_case_extension(std::string_view path);

// True when the file system can report on the path, links followed (a folder counts too).
bool file_system_reports_on(std::string_view path);

using platform::AMBIGUOUS_NAME_TEXT;
using platform::find_by_page_name;
using platform::holds_nul;
using platform::join_path;
using platform::NameLookupFailure;

}  // namespace tovrin::commands
