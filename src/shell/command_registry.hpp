#pragma once
// The one registry of named commands the page may call, and the one handler that answers them.
// Each command is one entry: its name, whether it runs inside the handler or as a task, and the
// adapter that decodes its arguments, calls its body and encodes the answer. Each subsystem's
// commands.cpp holds its entries; the matching order and the task failure texts come from them.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json_writer.hpp"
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
  // Stopped when the program is closing and will wait only for work that must not be cut off:
  // a job stops what can be given up (a download) and finishes what cannot (a file half
  // written). Never stopped unless the runtime says otherwise.
  virtual std::stop_token closing() const { return {}; }
};

struct CommandCall {
  std::string name;
  nlohmann::json payload;        // the call's arguments; not an object means no keys
  HostWindow* window = nullptr;  // the window of the calling page, when the host can tell
  std::shared_ptr<CallReply> reply;
};

// JSON text of a command's success value, or its CommandErrorText.
using CommandAnswer = std::expected<std::string, std::string>;

// The kinds of argument, each naming its key in the payload.
struct Text {  // a JSON string
  std::string_view key;
  using Value = std::string;
};
struct Texts {  // a JSON array of strings (possibly empty)
  std::string_view key;
  using Value = std::vector<std::string>;
};
struct OptionalText {  // absent or null: none; otherwise a JSON string
  std::string_view key;
  using Value = std::optional<std::string>;
};

// A call's payload as its command decodes it. Only the values a command names are copied.
class Arguments {
 public:
  Arguments(std::string_view command, const nlohmann::json& payload) : command_(command), payload_(payload) {}

  std::expected<std::string, std::string> get(Text kind) const;
  std::expected<std::vector<std::string>, std::string> get(Texts kind) const;
  std::expected<std::optional<std::string>, std::string> get(OptionalText kind) const;

  // The arguments in the order given. The first that fails ends the decoding, the values
  // already decoded are dropped, and its text (naming the key and the command) is the error.
  template <class... Kind>
  std::expected<std::tuple<typename Kind::Value...>, std::string> decode(Kind... kinds) const {
    std::tuple<typename Kind::Value...> values;
    std::string error;
    const auto decode_one = [&](auto kind, auto& value) {
      auto decoded = get(kind);
      if (!decoded) {
        error = std::move(decoded.error());
        return false;
      }
      value = std::move(*decoded);
      return true;
    };
    const bool decoded = [&]<std::size_t... I>(std::index_sequence<I...>) {
      const std::tuple<Kind...> all{kinds...};
      return (decode_one(std::get<I>(all), std::get<I>(values)) && ...);
    }(std::index_sequence_for<Kind...>{});
    if (!decoded) return std::unexpected(std::move(error));
    return values;
  }

  // Decodes the arguments, then hands their values to `body` in the same order.
  template <class Body, class... Kind>
  CommandAnswer call(Body&& body, Kind... kinds) const {
    auto values = decode(kinds...);
    if (!values) return std::unexpected(std::move(values.error()));
    return std::apply(std::forward<Body>(body), std::move(*values));
  }

 private:
  const nlohmann::json* find(std::string_view key) const;
  std::unexpected<std::string> fail(std::string_view key, std::string_view reason) const;

  std::string_view command_;
  const nlohmann::json& payload_;
};

struct CommandInput {
  const Arguments& arguments;
  HostWindow* window = nullptr;  // the calling window, for the commands that run inside the handler
  std::stop_token closing;       // for the commands that run as tasks: the runtime's closing()
};

// The JSON text of a body's success value; records are written through the write_json beside
// them, in their members' order.
template <class Value>
std::string json_answer(const Value& value) {
  return platform::to_json_text(value);
}
// A body's value as JSON text, or its error text unchanged.
template <class Value>
CommandAnswer json_answer(const std::expected<Value, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return json_answer(*result);
}

// Decodes, runs the body, encodes. Runs on the event-loop thread for a command that runs inside
// the handler; on a worker thread, and may block, for one that runs as a task.
using CommandAdapter = CommandAnswer (*)(const CommandInput&);

// The adapter of a command with one text argument, the one under `Key`: the answer is the JSON
// of its body's value (or the body's error text), or null for a body that gives nothing.
template <auto Body, const char* Key>
CommandAnswer text_argument_command(const CommandInput& input) {
  return input.arguments.call(
      [](const std::string& text) -> CommandAnswer {
        if constexpr (std::is_void_v<decltype(Body(text))>) {
          Body(text);
          return "null";
        } else {
          return json_answer(Body(text));
        }
      },
      Text{Key});
}

// Where a command's body runs: inside the handler, or as a task whose answer, when its job does
// not complete, is `failure_prefix` followed by the runtime's description of the failure.
struct Runs {
  bool as_task = false;
  const char* failure_prefix = nullptr;
};
inline constexpr Runs kRunsInHandler{};
inline constexpr Runs kRunsAsTask{true, "Task failed: "};

struct CommandEntry {
  std::string_view name;
  Runs runs;
  CommandAdapter adapter;
};

// Each subsystem's entries (in its commands.cpp).
std::span<const CommandEntry> shell_command_entries();
std::span<const CommandEntry> catalogue_command_entries();
std::span<const CommandEntry> embedding_command_entries();
std::span<const CommandEntry> updater_command_entries();

// Every entry, in matching order: by name length, then by bytes.
std::span<const CommandEntry> command_table();

// Index of the name in command_table(), or -1. Allocates nothing: names of another length are
// never compared.
int find_command(std::string_view name);

// Answers one call. Returns true (handled) for every name of the table, whatever then happens
// to the call; false for any other name, and the caller then rejects the call itself with
// `unknown_command_text`.
bool dispatch_command(CommandCall call, TaskRuntime& runtime);

std::string unknown_command_text(std::string_view name);

// The text put before the runtime's description when a task's job does not complete; null for
// the commands that run inside the handler and for names outside the table.
const char* task_failure_prefix(std::string_view name);

// Runs asynchronous work as the registry does for its tasks: `work` on the runtime's blocking
// pool, the answer back on the event loop, and `failure_prefix` + the failure's description
// when the job ends abnormally. Exposed for tests of the runtime path.
void run_as_task(TaskRuntime& runtime, std::shared_ptr<CallReply> reply, std::function<CommandAnswer()> work,
                 std::string failure_prefix);

}  // namespace tovrin
