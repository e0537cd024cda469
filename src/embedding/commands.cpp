// Metadata embedding and file output: writing metadata runs as a task (it waits for ExifTool
// once per file); renaming and saving the CSV sheet run inside the handler.

#include "embedding/metadata_run.hpp"
#include "embedding/rename_csv.hpp"
#include "shell/command_registry.hpp"

namespace tovrin {
namespace {

using namespace commands;

// Each entry names a command, says whether it runs as a task or in the handler, and gives a
// handler. The handler binds the named JSON arguments, in the order listed after the lambda, to
// the lambda's parameters.
constexpr CommandEntry kEntries[] = {
    {"write_asset_metadata", kRunsAsTask,
     [](const CommandInput& input) {
       return input.arguments.call(
           [&input](const std::vector<std::string>& file_paths, const std::string& title_en,
                    const std::string& desc_en, const std::vector<std::string>& keywords_en) -> CommandAnswer {
             // input.closing is passed on, so a closing request stops the run before its next
             // file.
             auto written = embed_metadata_in_files(file_paths, title_en, desc_en, keywords_en, input.closing);
             if (!written) return std::unexpected(std::move(written.error()));
             // Success carries no value, so the answer is the JSON literal null; a failure passes
             // its error text on.
             return "null";
           },
           Texts{"filePaths"}, Text{"titleEn"}, Text{"descEn"}, Texts{"keywordsEn"});
     }},
    {"rename_asset_files", kRunsInHandler,
     [](const CommandInput& input) {
       return input.arguments.call(
           [](const std::vector<std::string>& file_paths, const std::string& new_base_name) {
             return json_answer(rename_asset_files(file_paths, new_base_name));
           },
           Texts{"filePaths"}, Text{"newBaseName"});
     }},
    {"export_csv_file", kRunsInHandler,
     [](const CommandInput& input) {
       return input.arguments.call(
           [](const std::string& folder_path, const std::string& csv_content,
              const std::optional<std::string>& file_name) {
             // An absent fileName arrives as an empty optional.
             return json_answer(export_csv_file(folder_path, csv_content, file_name));
           },
           Text{"folderPath"}, Text{"csvContent"}, OptionalText{"fileName"});
     }},
};

}  // namespace

// The span views the static array, so it stays valid for the whole program.
std::span<const CommandEntry> embedding_command_entries() { return kEntries; }

}  // namespace tovrin
