#include "shell/command_bodies.hpp"
#include "embedding/metadata_run.hpp"
#include "embedding/rename_csv.hpp"

#include <nlohmann/json.hpp>

namespace tovrin::commands {

WorkResult write_asset_metadata(const std::vector<std::string>& file_paths, const std::string& title_en,
                                const std::string& desc_en, const std::vector<std::string>& keywords_en) {
  return embed_metadata_in_files(file_paths, title_en, desc_en, keywords_en);
}

JsonAnswer answer_rename_asset_files(const std::vector<std::string>& file_paths, const std::string& new_base_name) {
  auto renamed = rename_asset_files(file_paths, new_base_name);
  if (!renamed) return std::unexpected(renamed.error());
  return nlohmann::json(*renamed).dump();
}

JsonAnswer answer_export_csv_file(const std::string& folder_path, const std::string& csv_content,
                                  const std::optional<std::string>& file_name) {
  auto written = export_csv_file(folder_path, csv_content, file_name);
  if (!written) return std::unexpected(written.error());
  return nlohmann::json(*written).dump();
}

}  // namespace tovrin::commands
