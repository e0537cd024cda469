/*
 * Catalogue command handlers that ignore their arguments and each answer only the
 * not_available_yet error under their own command name.
 */
#include "commands/command_bodies.hpp"

namespace tovrin::commands {

JsonAnswer answer_get_drives() { return std::unexpected(not_available_yet("get_drives")); }
JsonAnswer answer_get_subfolders(const std::string&) { return std::unexpected(not_available_yet("get_subfolders")); }
JsonAnswer answer_get_folder_assets(const std::string&) {
  return std::unexpected(not_available_yet("get_folder_assets"));
}
JsonAnswer answer_parse_vector_version(const std::string&) {
  return std::unexpected(not_available_yet("parse_vector_version"));
}

}  // namespace tovrin::commands
