#pragma once
// Renaming one asset group's files and saving the CSV upload sheet into the asset folder.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::commands {

// The new base name as the user typed it, trimmed of Unicode white space at both ends, with
// each of / \ : * ? " < > | replaced by "_".
std::string sanitise_base_name(std::string_view new_base_name);

// Gives each file its new base name, keeping its folder and extension, as one step: every new
// name is checked before the first file moves, and when a move fails anyway the files moved
// before it take their old names back. Answers the new paths of the files handled, or
// "Filename cannot be empty", or "Failed to rename {path}: {error}". Never waits: a file of
// the group that metadata is being written to fails the call at once, renaming nothing.
std::expected<std::vector<std::string>, std::string> rename_asset_files(const std::vector<std::string>& file_paths,
                                                                        const std::string& new_base_name);

// The reason given when metadata is being written to a file of the group.
inline constexpr std::string_view BEING_WRITTEN_TEXT =
    "metadata is being written to this file; try again once writing has finished";

// Moves the file at `from` to the free name `to`, or fails with the system's error text.
using MoveFile = std::function<std::expected<void, std::string>(const std::string& from, const std::string& to)>;

// The rename with each move (and each move back) made by `move_file`, so that a fault can be
// put between the check and the moves.
std::expected<std::vector<std::string>, std::string> rename_asset_files(const std::vector<std::string>& file_paths,
                                                                        const std::string& new_base_name,
                                                                        const MoveFile& move_file);

// Renames `from` to `to` but never replaces another entry at `to`: "File exists" then. A new
// name that is the file's own entry in another letter case (a case-insensitive file system)
// is taken. Where the file system cannot refuse a replacement itself it falls back to
// move_by_link.
std::expected<void, std::string> move_without_replacing(const std::string& from, const std::string& to);

// The same through a new hard link and the removal of the old name; on a file system without
// hard links, a look at the new name and a plain rename.
std::expected<void, std::string> move_by_link(const std::string& from, const std::string& to);

inline constexpr std::string_view default_csv_file_name = "adobe_stock_metadata.csv";

// Writes the sheet into the folder under `file_name` (the default name when none) and answers
// the written file's path, or "Target directory does not exist", or
// "Failed to write CSV file: {error}".
std::expected<std::string, std::string> export_csv_file(const std::string& folder_path,
                                                        const std::string& csv_content,
                                                        const std::optional<std::string>& file_name);

}  // namespace tovrin::commands
