// The asset catalogue's commands: drives, subfolders, the folder listing, thumbnails and the
// version label of a vector file. All run inside the handler.

#include "catalogue/folder_assets.hpp"
#include "catalogue/folders.hpp"
#include "catalogue/thumbnail.hpp"
#include "catalogue/vector_version.hpp"
#include "shell/command_registry.hpp"

namespace tovrin {
namespace {

using namespace commands;

constexpr CommandEntry kEntries[] = {
    {"get_drives", kRunsInHandler, [](const CommandInput&) -> CommandAnswer { return json_answer(get_drives()); }},
    {"get_subfolders", kRunsInHandler,
     [](const CommandInput& input) {
       return input.arguments.call([](const std::string& path) { return json_answer(get_subfolders(path)); },
                                   Text{"path"});
     }},
    {"get_folder_assets", kRunsInHandler,
     [](const CommandInput& input) {
       return input.arguments.call(
           [](const std::string& folder_path) -> CommandAnswer { return json_answer(get_folder_assets(folder_path)); },
           Text{"folderPath"});
     }},
    {"get_file_thumbnail", kRunsInHandler,
     [](const CommandInput& input) {
       return input.arguments.call([](const std::string& file_path) { return json_answer(get_file_thumbnail(file_path)); },
                                   Text{"filePath"});
     }},
    {"parse_vector_version", kRunsInHandler,
     [](const CommandInput& input) {
       return input.arguments.call(
           [](const std::string& file_path) -> CommandAnswer { return json_answer(parse_vector_version(file_path)); },
           Text{"filePath"});
     }},
};

}  // namespace

std::span<const CommandEntry> catalogue_command_entries() { return kEntries; }

}  // namespace tovrin
