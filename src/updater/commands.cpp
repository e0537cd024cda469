#include "shell/command_bodies.hpp"

namespace tovrin::commands {

WorkResult download_and_run_update(const std::string&) {
  return std::unexpected(not_available_yet("download_and_run_update"));
}
WorkResult relaunch_app() { return std::unexpected(not_available_yet("relaunch_app")); }

std::string not_available_yet(const char* command) {
  return std::string("The command ") + command + " is not available yet in this version of Tovrin";
}

}  // namespace tovrin::commands
