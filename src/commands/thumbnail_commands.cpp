/*
 * Answers the thumbnail command with the data URL encoded as a JSON string, or passes the
 * thumbnail's error text on unchanged.
 */
#include <nlohmann/json.hpp>

#include "commands/command_bodies.hpp"
#include "commands/thumbnail.hpp"

namespace tovrin::commands {

JsonAnswer answer_get_file_thumbnail(const std::string& file_path) {
  auto url = get_file_thumbnail(file_path);
  if (!url) return std::unexpected(url.error());
  return nlohmann::json(*url).dump();
}

}  // namespace tovrin::commands
