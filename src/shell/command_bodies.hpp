#pragma once
// The command bodies as the command table calls them. Each synchronous body takes its decoded
// arguments and gives back either the JSON text of its answer or its error text; the blocking
// work of an asynchronous command gives back nothing or an error text. Bodies never see the
// payload, the web view or the window, and keep nothing between calls.

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tovrin::commands {

// JSON text of the success value, or the command's error text.
using JsonAnswer = std::expected<std::string, std::string>;
// Blocking work of an asynchronous command: nothing, or the command's error text.
using WorkResult = std::expected<void, std::string>;

// Asset catalogue (catalogue/commands.cpp).
JsonAnswer answer_get_drives();
JsonAnswer answer_get_subfolders(const std::string& path);
JsonAnswer answer_get_folder_assets(const std::string& folder_path);
JsonAnswer answer_get_file_thumbnail(const std::string& file_path);
JsonAnswer answer_parse_vector_version(const std::string& file_path);

// Metadata embedding and file output (embedding/commands.cpp).
WorkResult write_asset_metadata(const std::vector<std::string>& file_paths, const std::string& title_en,
                                const std::string& desc_en, const std::vector<std::string>& keywords_en);
JsonAnswer answer_rename_asset_files(const std::vector<std::string>& file_paths,
                                     const std::string& new_base_name);
JsonAnswer answer_export_csv_file(const std::string& folder_path, const std::string& csv_content,
                                  const std::optional<std::string>& file_name);

// Updater (updater/commands.cpp).
WorkResult download_and_run_update(const std::string& installer_url);
WorkResult relaunch_app();

// The text a body answers while its subsystem is not part of this build yet.
std::string not_available_yet(const char* command);

}  // namespace tovrin::commands
