// The updater's commands. Both run as tasks; neither is available in this build yet.

#include "shell/command_registry.hpp"

namespace tovrin {
namespace {

std::unexpected<std::string> not_available_yet(std::string_view command) {
  return std::unexpected("The command " + std::string(command) + " is not available yet in this version of Tovrin");
}

constexpr CommandEntry kEntries[] = {
    {"download_and_run_update", kRunsAsTask,
     [](const CommandInput& input) {
       return input.arguments.call(
           [](const std::string&) -> CommandAnswer { return not_available_yet("download_and_run_update"); },
           Text{"installerUrl"});
     }},
    // Answers only when it fails: on success the process ends first.
    {"relaunch_app", Runs{true, "Relaunch failed: "},
     [](const CommandInput&) -> CommandAnswer { return not_available_yet("relaunch_app"); }},
};

}  // namespace

std::span<const CommandEntry> updater_command_entries() { return kEntries; }

}  // namespace tovrin
