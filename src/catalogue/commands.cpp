#include <nlohmann/json.hpp>

#include "catalogue/catalogue_json.hpp"
#include "catalogue/folder_assets.hpp"
#include "catalogue/folders.hpp"
#include "catalogue/thumbnail.hpp"
#include "catalogue/vector_version.hpp"
#include "shell/command_bodies.hpp"

namespace tovrin::commands {

JsonAnswer answer_get_drives() { return drive_entries_json(get_drives()); }

JsonAnswer answer_get_subfolders(const std::string& path) {
  auto entries = get_subfolders(path);
  if (!entries) return std::unexpected(std::move(entries.error()));
  return folder_entries_json(*entries);
}

JsonAnswer answer_get_folder_assets(const std::string& folder_path) {
  return asset_records_json(get_folder_assets(folder_path));
}

JsonAnswer answer_get_file_thumbnail(const std::string& file_path) {
  auto url = get_file_thumbnail(file_path);
  if (!url) return std::unexpected(url.error());
  return nlohmann::json(*url).dump();
}

JsonAnswer answer_parse_vector_version(const std::string& file_path) {
  std::string out;
  append_json_string(out, parse_vector_version(file_path));
  return out;
}

}  // namespace tovrin::commands
