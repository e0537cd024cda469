// The asset catalogue's commands: drives, subfolders, the folder listing, thumbnails and the
// version label of a vector file. A thumbnail decodes a whole picture, which for a camera's
// photo takes seconds, so it runs as a task and the window answers meanwhile; the others run
// inside the handler.

#include "catalogue/folder_assets.hpp"
#include "catalogue/folders.hpp"
#include "catalogue/thumbnail.hpp"
#include "catalogue/vector_version.hpp"
#include "shell/command_registry.hpp"

namespace tovrin {
namespace {

using namespace commands;

constexpr char kPath[] = "path";
constexpr char kFolderPath[] = "folderPath";
constexpr char kFilePath[] = "filePath";

constexpr CommandEntry kEntries[] = {
    {"get_drives", kRunsInHandler, [](const CommandInput&) -> CommandAnswer { return json_answer(get_drives()); }},
    {"get_subfolders", kRunsInHandler, text_argument_command<get_subfolders, kPath>},
    {"get_folder_assets", kRunsInHandler, text_argument_command<get_folder_assets, kFolderPath>},
    // Given up when the program closes: the answer would go nowhere.
    {"get_file_thumbnail", kRunsAsTask,
     [](const CommandInput& input) {
       return input.arguments.call(
           [&input](const std::string& path) { return json_answer(get_file_thumbnail(path, input.closing)); },
           Text{kFilePath});
     }},
    {"parse_vector_version", kRunsInHandler, text_argument_command<parse_vector_version, kFilePath>},
};

}  // namespace

std::span<const CommandEntry> catalogue_command_entries() { return kEntries; }

}  // namespace tovrin
