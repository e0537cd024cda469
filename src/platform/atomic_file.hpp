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

// Which side of an append failed: reading the file as it was, or writing the result.
enum class AppendStage { read, write };
struct AppendFailure {
  AppendStage stage;
  std::string text;
};

// Adds `tail` after the file's last byte, crash-safe as above: the file is copied into the
// temporary file a piece at a time (never held in memory; holes stay holes), the tail added, and
// the copy takes the file's place. When the folder takes no temporary file (no write access to
// the folder, a read-only mount) or has no room for the copy (a full disk or quota) although the
// tail alone may fit, only the tail is appended in place, which leaves the bytes already there
// untouched; an append that fails part of the way is cut back to the old size.
std::expected<void, AppendFailure> append_to_file(const std::string& path, std::string_view tail);

// Every temporary file of ours (".tovrin-<16 hex digits>.tmp", a regular file owned by this
// user) in `folder` that was last written more than a day ago: left behind by a rewrite that
// was killed, as no live rewrite takes that long. Such files are removed whenever the folder is
// written through this layer; this is that step on its own.
void remove_stale_temporaries(const std::string& folder);

// Creates `path` as a new file (permission bits 0666 before the umask) holding `content`,
// flushed to disk. Whatever already holds that name, a link too, is neither opened nor followed:
// that fails with EEXIST. A write that fails part of the way removes the new file again.
// Fails with the errno.
std::expected<void, int> write_new_file(const std::string& path, std::string_view content);

}  // namespace tovrin::platform
