// The asset catalogue's commands: drives, subfolders, the folder listing, thumbnails and the
// version label of a vector file. All run inside the handler.

#include "catalogue/catalogue_json.hpp"
#include "catalogue/folder_assets.hpp"
#include "catalogue/folders.hpp"
#include "catalogue/thumbnail.hpp"
#include "catalogue/vector_version.hpp"
#include "shell/command_registry.hpp"

namespace tovrin {
namespace {

using namespace commands;

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

constexpr CommandEntry kEntries[] = {
    {"get_drives", kRunsInHandler,
     [](const CommandInput&) -> CommandAnswer { return drive_entries_json(get_drives()); }},
    {"get_subfolders", kRunsInHandler,
     [](const CommandInput& input) {
       return input.arguments.call(
           [](const std::string& path) -> CommandAnswer {
             auto entries = get_subfolders(path);
             if (!entries) return std::unexpected(std::move(entries.error()));
             return folder_entries_json(*entries);
           },
           Text{"path"});
     }},
    {"get_folder_assets", kRunsInHandler,
     [](const CommandInput& input) {
       return input.arguments.call(
           [](const std::string& folder_path) -> CommandAnswer { return asset_records_json(get_folder_assets(folder_path)); },
           Text{"folderPath"});
     }},
    {"get_file_thumbnail", kRunsInHandler,
     [](const CommandInput& input) {
       return input.arguments.call(
           [](const std::string& file_path) -> CommandAnswer {
             auto url = get_file_thumbnail(file_path);
             if (!url) return std::unexpected(std::move(url.error()));
             return json_string(*url);
           },
           Text{"filePath"});
     }},
    {"parse_vector_version", kRunsInHandler,
     [](const CommandInput& input) {
       return input.arguments.call(
           [](const std::string& file_path) -> CommandAnswer { return json_string(parse_vector_version(file_path)); },
           Text{"filePath"});
     }},
};

}  // namespace

std::span<const CommandEntry> catalogue_command_entries() { return kEntries; }

}  // namespace tovrin
