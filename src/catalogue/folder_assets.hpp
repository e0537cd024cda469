#pragma once
// The asset files of one folder (JPEG, PNG, WebP, EPS, AI), one record per stem and lower-case
// extension, with the metadata they already carry and, for vector files, their raster sibling.

#include "platform/json_writer.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tovrin::commands {

struct AssetFileRecord {
  std::string id;         // stem "_" extension
  std::string file_name;  // stem "." extension
  std::string file_path;  // as found on disk, lossy text
  std::string extension;  // lower case, one of the asset extensions
  std::string version_label;
  // The asset address of pair_path's file as it was listed (catalogue/asset_address.hpp): a
  // file that changes gets a new one. Null exactly when pair_path is.
  std::optional<std::string> preview_url;
  std::optional<std::string> pair_path;
  std::optional<std::string> title_en;
  std::optional<std::string> desc_en;
  std::vector<std::string> keywords_en;
};

// The members in the order above; an absent text is null.
void write_json(platform::JsonWriter& json, const AssetFileRecord& record);

// Stable sort on file_name with compare_names_ci.
void sort_assets_by_file_name(std::vector<AssetFileRecord>& records);

// Never fails: a folder that is missing or cannot be listed gives no records.
std::vector<AssetFileRecord> get_folder_assets(const std::string& folder_path);

}  // namespace tovrin::commands
