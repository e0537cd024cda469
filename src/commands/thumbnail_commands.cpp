#include "commands/command_bodies.hpp"

namespace tovrin::commands {

JsonAnswer answer_get_file_thumbnail(const std::string&) {
  return std::unexpected(not_available_yet("get_file_thumbnail"));
}

}  // namespace tovrin::commands
