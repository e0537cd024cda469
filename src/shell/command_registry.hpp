#pragma once
// The table of named commands the page may call, and the one handler that answers them.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/host_window.hpp"

namespace tovrin {

// One-shot answer channel of a call. Exactly one of the two is called, at most once, on the
// event-loop thread.
class CallReply {
 public:
  virtual ~CallReply() = default;
  virtual void resolve(std::string json_text) = 0;  // success: the answer as JSON text
  virtual void reject(std::string error_text) = 0;  // failure: the CommandErrorText
};

// Runs the blocking work of asynchronous commands off the event-loop thread and brings the
// answer back to it.
class TaskRuntime {
 public:
  virtual ~TaskRuntime() = default;
  // Runs `job` on a worker thread. `job` may throw; the runtime catches nothing itself.
  virtual void spawn_blocking(std::function<void()> job) = 0;
  // Runs `answer` on the event-loop thread.
  virtual void post_to_event_loop(std::function<void()> answer) = 0;
};

struct CommandCall {
  std::string name;
  nlohmann::json payload;           // the call's arguments; not an object means no keys
  HostWindow* window = nullptr;     // the window of the calling page, when the host can tell
  std::shared_ptr<CallReply> reply;
};

// Answers one call. Returns true (handled) for every name of the table, whatever then happens
// to the call; false for any other name, and the caller then rejects the call itself with
// `unknown_command_text`.
bool dispatch_command(CommandCall call, TaskRuntime& runtime);

std::string unknown_command_text(std::string_view name);

// The text put before the runtime's description when an asynchronous command's job does not
// complete; null for the synchronous commands and for names outside the table.
const char* task_failure_prefix(std::string_view name);

// Index of the name in the table, or -1. Compares only names of the same length.
int find_command(std::string_view name);

// Runs asynchronous work as the table does for its async commands: `work` on the runtime's
// blocking pool, the answer back on the event loop, and `failure_prefix` + the failure's
// description when the job ends abnormally. Exposed for tests of the runtime path.
void run_as_task(TaskRuntime& runtime, std::shared_ptr<CallReply> reply,
                 std::function<std::expected<std::string, std::string>()> work, std::string failure_prefix);

}  // namespace tovrin
