#pragma once
// Names the page knows only in their lossy form. A file whose name is not valid UTF-8 is listed
// under its lossy text (U+FFFD for each invalid sequence), which names nothing on disk; a path
// the page sends back in that form is resolved to the real name of the file it stands for.

#include <expected>
#include <string>
#include <string_view>

namespace tovrin::platform {

enum class NameLookupFailure {
  not_found,  // no entry of the folder reads like the component
  ambiguous,  // several entries do; which one was meant cannot be known
};

// The path with every component that names nothing as given, but is the lossy form of exactly
// one entry of its folder, replaced by that entry's real name; a path that exists as given comes
// back unchanged. A path holding a NUL byte names nothing.
std::expected<std::string, NameLookupFailure> find_by_page_name(std::string_view path);

// The path on disk that a path from the page stands for: find_by_page_name's answer, or the path
// as given when it stands for no one entry (the caller's own checks then refuse it).
inline std::string path_on_disk(std::string_view page_path) {
  return find_by_page_name(page_path).value_or(std::string(page_path));
}

// The reason given when a lossy name stands for several files.
inline constexpr std::string_view AMBIGUOUS_NAME_TEXT =
    "the name matches more than one file in its folder whose name is not valid UTF-8";

}  // namespace tovrin::platform
