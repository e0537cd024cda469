/*
 * Placeholder bodies for the metadata writing, renaming and CSV export commands. Each ignores its
 * arguments and answers the not_available_yet error under its own command name, so a caller always
 * gets an error and never a result.
 */
#include "commands/command_bodies.hpp"

namespace tovrin::commands {

WorkResult write_asset_metadata(const std::vector<std::string>&, const std::string&, const std::string&,
                                const std::vector<std::string>&) {
  return std::unexpected(not_available_yet("write_asset_metadata"));
}
JsonAnswer answer_rename_asset_files(const std::vector<std::string>&, const std::string&) {
  return std::unexpected(not_available_yet("rename_asset_files"));
}
JsonAnswer answer_export_csv_file(const std::string&, const std::string&, const std::optional<std::string>&) {
  return std::unexpected(not_available_yet("export_csv_file"));
}

}  // namespace tovrin::commands
