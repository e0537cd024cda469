#pragma once
// Where a file the page hands over as a download ends up: the user's download folder, under a
// name no other file holds. An existing file is never replaced, not even by two saves of the
// same name at once: a name is taken only by creating the file exclusively.

#include <expected>
#include <string>
#include <string_view>

namespace tovrin::platform {

// The user's download folder (XDG_DOWNLOAD_DIR), else "Downloads" in the home folder.
std::string user_download_folder();

// The name the page suggested, made into one plain file name: path separators and NULs become
// "_", and a name that is empty, "." or ".." becomes "download".
std::string download_file_name(std::string_view suggested);

// `name` for n = 0; otherwise " (n)" inserted before the extension ("a.csv" → "a (2).csv"; a name
// without an extension, or whose only dot is its first character, gets it at the end).
std::string numbered_file_name(std::string_view name, unsigned n);

// Creates the folder when it is missing, then writes `content` to the first of `name`,
// "name (1)", "name (2)" … that does not exist yet (a link, even a dangling one, counts as
// existing and is never followed). Answers the full path written, or the system's error text;
// a failed write leaves no part of the file behind.
std::expected<std::string, std::string> save_as_new_file(const std::string& folder, std::string_view name,
                                                         std::string_view content);

}  // namespace tovrin::platform
