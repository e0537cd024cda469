#pragma once
// Crash-safe whole-file replace. The replacement is written to a temporary file in the same
// folder, flushed to disk and renamed over the original, so a crash or a full disk leaves either
// the old or the new content, never a mix. Errors are the system's texts.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace tovrin::platform {

// Keeps the original's permission bits (and owner, where the process may set it). A symbolic
// link is followed: its target gets the new content and the link stays a link.
// A path that names something other than a regular file is refused, as for reading.
std::expected<void, std::string> replace_file_content(const std::string& path, std::string_view content);

// For `content` made of the file's current bytes (its first `kept` bytes) followed by new ones:
// replaces the content as above, or, when the folder takes no temporary file (no write access
// to the folder, a read-only mount) although the file itself may be writable, appends only the
// new bytes in place, which leaves the bytes already there untouched.
std::expected<void, std::string> extend_file_content(const std::string& path, std::string_view content,
                                                     std::size_t kept);

// Creates `path` as a new file (permission bits 0666 before the umask) holding `content`,
// flushed to disk. Whatever already holds that name, a link too, is neither opened nor followed:
// that fails with EEXIST. A write that fails part of the way removes the new file again.
// Fails with the errno.
std::expected<void, int> write_new_file(const std::string& path, std::string_view content);

}  // namespace tovrin::platform
