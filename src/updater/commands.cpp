// The updater's commands. Both run as tasks: the download waits for the downloader, and the
// relaunch lingers before the process ends.

#include "shell/command_registry.hpp"
#include "updater/update_download.hpp"
#include "updater/update_install.hpp"

namespace tovrin {
namespace {

CommandAnswer null_or_error(std::expected<void, std::string> done) {
  if (!done) return std::unexpected(std::move(done.error()));
  return "null";
}

constexpr CommandEntry kEntries[] = {
    {"download_and_run_update", kRunsAsTask,
     [](const CommandInput& input) {
       return input.arguments.call(
           [&input](const std::string& installer_url) {
             return null_or_error(updater::download_and_run_update(installer_url, input.closing));
           },
           Text{"installerUrl"});
     }},
    // Answers only when it fails: on success the process ends first.
    {"relaunch_app", Runs{true, "Relaunch failed: "},
     [](const CommandInput&) { return null_or_error(updater::relaunch_app()); }},
};

}  // namespace

std::span<const CommandEntry> updater_command_entries() { return kEntries; }

}  // namespace tovrin
