#pragma once
// Renaming one asset group's files and saving the CSV upload sheet into the asset folder.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::commands {

// The new base name as the user typed it, trimmed of Unicode white space at both ends, with
// each of / \ : * ? " < > | replaced by "_".
std::string sanitise_base_name(std::string_view new_base_name);

// Gives each file its new base name, keeping its folder and extension. Answers the new paths
// of the files handled, or "Filename cannot be empty", or "Failed to rename {path}: {error}".
std::expected<std::vector<std::string>, std::string> rename_asset_files(const std::vector<std::string>& file_paths,
                                                                        const std::string& new_base_name);

inline constexpr std::string_view default_csv_file_name = "adobe_stock_metadata.csv";

// Writes the sheet into the folder under `file_name` (the default name when none) and answers
// the written file's path, or "Target directory does not exist", or
// "Failed to write CSV file: {error}".
std::expected<std::string, std::string> export_csv_file(const std::string& folder_path,
                                                        const std::string& csv_content,
                                                        const std::optional<std::string>& file_name);

}  // namespace tovrin::commands
