// The shell's own commands: the window buttons, opening a web page, front-end error reports;
// and beside the page's table, the user's API key in the credential store.

#include "shell/api_key_commands.hpp"
#include "shell/command_registry.hpp"
#include "shell/shell_commands.hpp"

namespace tovrin {
namespace {

const std::string kNull = "null";

// The window operations take the calling window from the call, never from the payload.
template <void (*Operation)(HostWindow&)>
CommandAnswer window_command(const CommandInput& input) {
  if (!input.window) return std::unexpected(std::string("the calling window is not available"));
  Operation(*input.window);
  return kNull;
}

constexpr char kUrl[] = "url";
constexpr char kMessage[] = "message";

constexpr CommandEntry kEntries[] = {
    {"open_url", kRunsInHandler, text_argument_command<shell::open_url, kUrl>},
    {"window_close", kRunsInHandler, window_command<shell::window_close>},
    {"window_minimize", kRunsInHandler, window_command<shell::window_minimize>},
    {"window_toggle_maximize", kRunsInHandler, window_command<shell::window_toggle_maximize>},
    {"log_frontend_error", kRunsInHandler, text_argument_command<shell::log_frontend_error, kMessage>},
    // Tasks: the credential store is on the session bus and may wait for the user to unlock it.
    {"get_api_key", kRunsAsTask, [](const CommandInput&) { return shell::answer_get_api_key(); }},
    {"store_api_key", kRunsAsTask,
     [](const CommandInput& input) {
       return input.arguments.call([](const std::string& key) { return shell::answer_store_api_key(key); },
                                   Text{"key"});
     }},
};

}  // namespace

std::span<const CommandEntry> shell_command_entries() { return kEntries; }

}  // namespace tovrin
