/*
 * Keeps one sorted table of the commands from the four entry groups, decodes a call's arguments
 * into the types its adapter asks for, and runs each call either on the calling thread or as a
 * blocking task. dispatch_command finds the entry with find_command. It then either runs the
 * adapter at once and answers the reply, or hands decoding and work to run_as_task, which answers
 * on the event loop. In both paths, exceptions from decoding or from the body become rejection
 * texts.
 */
#include "shell/command_registry.hpp"

#include <algorithm>
#include <exception>

namespace tovrin {
namespace {

using nlohmann::json;

std::string wrong_type(const json& value, std::string_view expected) {
  return std::string("invalid type: ") + value.type_name() + ", expected " + std::string(expected);
}

// Orders by length first and then by bytes, so the shortest name comes first and the longest last.
// find_command uses this to reject out-of-range lengths before it searches.
bool matching_order(std::string_view a, std::string_view b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Argument decoding.

const json* Arguments::find(std::string_view key) const {
  // Args that are not an object, null included, have no keys, so each required key reads as
  // missing.
  if (!payload_.is_object()) return nullptr;
  const auto it = payload_.find(key);
  return it == payload_.end() ? nullptr : &*it;
}

std::unexpected<std::string> Arguments::fail(std::string_view key, std::string_view reason) const {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command_).append("`: ").append(reason);
  return std::unexpected(std::move(text));
}

std::expected<std::string, std::string> Arguments::get(Text kind) const {
  const json* value = find(kind.key);
  // A missing key and a key of the wrong type give different reasons, both in the form that fail
  // builds: "invalid args `key` for command `name`: reason".
  if (!value) return fail(kind.key, "missing required key `" + std::string(kind.key) + "`");
  if (!value->is_string()) return fail(kind.key, wrong_type(*value, "a string"));
  return value->get_ref<const std::string&>();
}

std::expected<std::vector<std::string>, std::string> Arguments::get(Texts kind) const {
  const json* value = find(kind.key);
  if (!value) return fail(kind.key, "missing required key `" + std::string(kind.key) + "`");
  if (!value->is_array()) return fail(kind.key, wrong_type(*value, "a list of strings"));
  std::vector<std::string> out;
  out.reserve(value->size());
  for (const auto& element : *value) {
    // One non-string element fails the whole list, and no partial list is returned.
    if (!element.is_string()) return fail(kind.key, wrong_type(element, "a string in the list"));
    out.push_back(element.get_ref<const std::string&>());
  }
  return out;
}

std::expected<std::optional<std::string>, std::string> Arguments::get(OptionalText kind) const {
  const json* value = find(kind.key);
  // Absent and null both mean no value; only some other type is an error.
  if (!value || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) return fail(kind.key, wrong_type(*value, "a string or null"));
  return std::optional<std::string>(value->get_ref<const std::string&>());
}

// ---------------------------------------------------------------------------------------------
// The table.

std::span<const CommandEntry> command_table() {
  // Built once, on first use, from the four entry groups; the sort gives the order that
  // find_command's search and length check depend on.
  static const std::vector<CommandEntry> table = [] {
    std::vector<CommandEntry> all;
    for (const auto entries : {shell_command_entries(), catalogue_command_entries(), embedding_command_entries(),
                               updater_command_entries()}) {
      all.insert(all.end(), entries.begin(), entries.end());
    }
    std::sort(all.begin(), all.end(),
              [](const CommandEntry& a, const CommandEntry& b) { return matching_order(a.name, b.name); });
    return all;
  }();
  return table;
}

int find_command(std::string_view name) {
  const auto table = command_table();
  // Because entries are sorted by length first, a name shorter than the first entry or longer than
  // the last cannot be in the table.
  if (table.empty() || name.size() < table.front().name.size() || name.size() > table.back().name.size()) return -1;
  const auto found = std::lower_bound(table.begin(), table.end(), name, [](const CommandEntry& entry, std::string_view n) {
    return matching_order(entry.name, n);
  });
  // lower_bound gives the first entry not ordered before the name, which is the command only when
  // the names are equal.
  if (found == table.end() || found->name != name) return -1;
  return static_cast<int>(found - table.begin());
}

const char* task_failure_prefix(std::string_view name) {
  const int index = find_command(name);
  if (index < 0) return nullptr;
  const Runs& runs = command_table()[static_cast<std::size_t>(index)].runs;
  // Null for an unknown name and for a command that runs synchronously.
  return runs.as_task ? runs.failure_prefix : nullptr;
}

std::string unknown_command_text(std::string_view name) {
  return std::string("command ") + std::string(name) + " not found";
}

// ---------------------------------------------------------------------------------------------
// Dispatch.

void run_as_task(TaskRuntime& runtime, std::shared_ptr<CallReply> reply, std::function<CommandAnswer()> work,
                 std::string failure_prefix) {
  // The runtime is captured by reference, so it must outlive every job it spawns. A failure
  // becomes a rejection text that starts with the entry's prefix.
  runtime.spawn_blocking([&runtime, reply = std::move(reply), work = std::move(work),
                          failure_prefix = std::move(failure_prefix)]() mutable {
    CommandAnswer result;
    try {
      result = work();
    } catch (const std::exception& e) {
      result = std::unexpected(failure_prefix + e.what());
    } catch (...) {
      result = std::unexpected(failure_prefix + "the job panicked");
    }
    // The result goes back to the event loop, so the reply is resolved or rejected there and never
    // on the worker thread.
    runtime.post_to_event_loop([reply = std::move(reply), result = std::move(result)]() mutable {
      if (result) {
        reply->resolve(std::move(*result));
      } else {
        reply->reject(std::move(result.error()));
      }
    });
  });
}

bool dispatch_command(CommandCall call, TaskRuntime& runtime) {
  const int index = find_command(call.name);
  // Returns false only for an unknown name, and then the reply is not answered here; each known
  // command gets one resolve or reject.
  if (index < 0) return false;
  const CommandEntry& entry = command_table()[static_cast<std::size_t>(index)];

  if (entry.runs.as_task) {
    // Nothing is decoded here: the task decodes, then works, then answers.
    run_as_task(
        runtime, std::move(call.reply),
        [&entry, &runtime, payload = std::move(call.payload)] {
          // Decoding happens inside the job, so a decoding exception is caught by run_as_task.
          // Task commands get no window but do get the runtime's closing value, and entry can be
          // held by reference because the table is static.
          const Arguments arguments(entry.name, payload);
          return entry.adapter(CommandInput{arguments, nullptr, runtime.closing()});
        },
        entry.runs.failure_prefix);
    return true;
  }

  CommandAnswer answer;
  // Synchronous commands decode and run on the calling thread with the call's window, and any
  // thrown exception becomes a rejection starting with "Command failed: ".
  try {
    const Arguments arguments(entry.name, call.payload);
    answer = entry.adapter(CommandInput{arguments, call.window});
  } catch (const std::exception& e) {
    answer = std::unexpected(std::string("Command failed: ") + e.what());
  } catch (...) {
    answer = std::unexpected(std::string("Command failed: unknown failure"));
  }
  if (answer) {
    call.reply->resolve(std::move(*answer));
  } else {
    call.reply->reject(std::move(answer.error()));
  }
  return true;
}

}  // namespace tovrin
