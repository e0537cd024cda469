#pragma once
// The metadata embedding run: ExifTool is looked for once, then every file of one asset group
// is handled in turn — EPS and SVG patched in place first, every file but AI handed to
// ExifTool, and JPEG, PNG and WebP given an appended XMP packet when ExifTool is missing, cannot
// be started or does not report success.

#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tovrin::commands {

// The ExifTool program to start: a candidate path exactly as it was tried (the ones under the
// current folder stay relative to it), or the bare name resolved by the search path.
struct ExifToolLocation {
  std::string program;
  bool on_search_path = false;
};

inline constexpr const char* exiftool_program_name = "exiftool";

// The places looked at, in order, for an executable in `executable_folder` (none when the
// executable's path is unknown). The native project is the root of the source tree, so the
// candidates "inside the native project folder" are the plain bin/ ones.
std::vector<std::string> exiftool_candidates(const std::optional<std::filesystem::path>& executable_folder);

// The first candidate that exists and that nobody but this user and root can change (printing
// "[EXIFTOOL FOUND]: " and its canonical path), else "exiftool" when a probe "exiftool -ver" can
// be started, else none. A candidate in a folder others may write to, /tmp included, counts as
// absent: a program planted there by another user would run with this user's rights.
std::optional<ExifToolLocation> find_exiftool();
std::optional<ExifToolLocation> find_exiftool(const std::optional<std::filesystem::path>& executable_folder);

// The keywords joined with ", ", neither trimmed nor escaped.
std::string join_keywords(const std::vector<std::string>& keywords);

// ExifTool's arguments for one file. Besides the tag assignments:
// - "-m" lets minor faults pass. Without it ExifTool leaves a file's XMP as it was when that XMP
//   has one (a property written twice, as some editors export it) while still writing IPTC and
//   EXIF and reporting the file updated, and it cuts IPTC values at their nominal lengths (64
//   bytes for ObjectName and each keyword) with only a warning;
// - IPTC text is declared and stored as UTF-8 (ExifTool's default, Latin-1, loses every
//   character outside it);
// - "--" ends the options so that a path beginning with "-" is still read as a file.
std::vector<std::string> exiftool_arguments(const std::string& path, const std::string& title,
                                            const std::string& description,
                                            const std::vector<std::string>& keywords);

// "Some(1)" for exit code 1; "None" for a program ended by a signal, which has no exit code.
std::string describe_exit_code(const std::optional<int>& exit_code);

// The whole run, ExifTool search included. Fails when an appended packet cannot be written,
// with that step's text; files before it keep their changes, later ones are untouched. Fails as
// well, once every file has been handled, when an EPS or SVG file could be neither patched nor
// written by ExifTool, with the patch's text for the first such file ("Failed to read {path}:
// {error}" or "Failed to write metadata to {path}: {error}").
// A stop of `closing` (the program is closing) ends the run after the file being written is
// done, ExifTool's run and any appended packet included, so no file is left half written; the
// files after it are not touched.
std::expected<void, std::string> embed_metadata_in_files(const std::vector<std::string>& file_paths,
                                                         const std::string& title, const std::string& description,
                                                         const std::vector<std::string>& keywords,
                                                         std::stop_token closing = {});

// The run's file walk with ExifTool already looked for.
std::expected<void, std::string> embed_metadata_in_files(const std::optional<ExifToolLocation>& exiftool,
                                                         const std::vector<std::string>& file_paths,
                                                         const std::string& title, const std::string& description,
                                                         const std::vector<std::string>& keywords,
                                                         std::stop_token closing = {});

}  // namespace tovrin::commands
