#pragma once
// Whole-file read and crash-safe whole-file replace. The replacement is written to a temporary
// file in the same folder, flushed to disk and renamed over the original, so a crash or a full
// disk leaves either the old or the new content, never a mix. Errors are the system's texts.

#include <expected>
#include <string>
#include <string_view>

namespace tovrin::platform {

std::expected<std::string, std::string> read_whole_file(const std::string& path);

// Keeps the original's permission bits (and owner, where the process may set it). A symbolic
// link is followed: its target gets the new content and the link stays a link.
std::expected<void, std::string> replace_file_content(const std::string& path, std::string_view content);

}  // namespace tovrin::platform
