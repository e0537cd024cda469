#include "shell/command_registry.hpp"

#include <array>
#include <exception>
#include <optional>
#include <vector>

#include "shell/command_bodies.hpp"
#include "shell/shell_commands.hpp"

namespace tovrin {
namespace {

using nlohmann::json;
using commands::JsonAnswer;
using commands::WorkResult;

enum class Command {
  open_url,
  get_drives,
  window_close,
  relaunch_app,
  get_subfolders,
  window_minimize,
  export_csv_file,
  get_folder_assets,
  get_file_thumbnail,
  log_frontend_error,
  rename_asset_files,
  parse_vector_version,
  write_asset_metadata,
  window_toggle_maximize,
  download_and_run_update,
};

// In matching order: by length, then by bytes. Every name is 8 to 23 bytes long.
constexpr std::array<std::string_view, 15> kCommandNames = {
    "open_url",           "get_drives",           "window_close",         "relaunch_app",
    "get_subfolders",     "window_minimize",      "export_csv_file",      "get_folder_assets",
    "get_file_thumbnail", "log_frontend_error",   "rename_asset_files",   "parse_vector_version",
    "write_asset_metadata", "window_toggle_maximize", "download_and_run_update",
};
constexpr size_t kShortestName = 8;
constexpr size_t kLongestName = 23;

// Argument decoding. The first argument that fails ends the call with a text naming the key
// and the command.
struct ArgumentError {
  std::string text;
};

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

std::string wrong_type(const json& value, std::string_view expected) {
  return std::string("invalid type: ") + value.type_name() + ", expected " + std::string(expected);
}

class Arguments {
 public:
  Arguments(std::string_view command, const json& payload) : command_(command), payload_(payload) {}

  std::expected<std::string, ArgumentError> text(std::string_view key) const {
    const json* value = find(key);
    if (!value) return missing(key);
    if (!value->is_string()) return fail(key, wrong_type(*value, "a string"));
    return value->get_ref<const std::string&>();
  }

  std::expected<std::vector<std::string>, ArgumentError> texts(std::string_view key) const {
    const json* value = find(key);
    if (!value) return missing(key);
    if (!value->is_array()) return fail(key, wrong_type(*value, "a list of strings"));
    std::vector<std::string> out;
    out.reserve(value->size());
    for (const auto& element : *value) {
      if (!element.is_string()) return fail(key, wrong_type(element, "a string in the list"));
      out.push_back(element.get_ref<const std::string&>());
    }
    return out;
  }

  std::expected<std::optional<std::string>, ArgumentError> optional_text(std::string_view key) const {
    const json* value = find(key);
    if (!value || value->is_null()) return std::optional<std::string>{};
    if (!value->is_string()) return fail(key, wrong_type(*value, "a string or null"));
    return std::optional<std::string>(value->get_ref<const std::string&>());
  }

 private:
  const json* find(std::string_view key) const {
    if (!payload_.is_object()) return nullptr;
    const auto it = payload_.find(key);
    return it == payload_.end() ? nullptr : &*it;
  }
  std::unexpected<ArgumentError> missing(std::string_view key) const {
    return fail(key, std::string("missing required key `") + std::string(key) + "`");
  }
  std::unexpected<ArgumentError> fail(std::string_view key, const std::string& reason) const {
    return std::unexpected(ArgumentError{argument_error(command_, key, reason)});
  }

  std::string_view command_;
  const json& payload_;
};

// Unwraps one decoded argument or leaves the enclosing function with its error.
#define TOVRIN_DECODE(var, expr)                                    \
  auto var##_decoded = (expr);                                      \
  if (!var##_decoded) return std::unexpected(var##_decoded.error().text); \
  auto var = std::move(*var##_decoded)

const std::string kNull = "null";

JsonAnswer run_sync(Command command, std::string_view name, const json& payload, HostWindow* window) {
  const Arguments args(name, payload);
  switch (command) {
    case Command::open_url: {
      TOVRIN_DECODE(url, args.text("url"));
      shell::open_url(url);
      return kNull;
    }
    case Command::get_drives:
      return commands::answer_get_drives();
    case Command::window_close:
    case Command::window_minimize:
    case Command::window_toggle_maximize: {
      if (!window) return std::unexpected(std::string("the calling window is not available"));
      if (command == Command::window_close) shell::window_close(*window);
      if (command == Command::window_minimize) shell::window_minimize(*window);
      if (command == Command::window_toggle_maximize) shell::window_toggle_maximize(*window);
      return kNull;
    }
    case Command::get_subfolders: {
      TOVRIN_DECODE(path, args.text("path"));
      return commands::answer_get_subfolders(path);
    }
    case Command::export_csv_file: {
      TOVRIN_DECODE(folder_path, args.text("folderPath"));
      TOVRIN_DECODE(csv_content, args.text("csvContent"));
      TOVRIN_DECODE(file_name, args.optional_text("fileName"));
      return commands::answer_export_csv_file(folder_path, csv_content, file_name);
    }
    case Command::get_folder_assets: {
      TOVRIN_DECODE(folder_path, args.text("folderPath"));
      return commands::answer_get_folder_assets(folder_path);
    }
    case Command::get_file_thumbnail: {
      TOVRIN_DECODE(file_path, args.text("filePath"));
      return commands::answer_get_file_thumbnail(file_path);
    }
    case Command::log_frontend_error: {
      TOVRIN_DECODE(message, args.text("message"));
      shell::log_frontend_error(message);
      return kNull;
    }
    case Command::rename_asset_files: {
      TOVRIN_DECODE(file_paths, args.texts("filePaths"));
      TOVRIN_DECODE(new_base_name, args.text("newBaseName"));
      return commands::answer_rename_asset_files(file_paths, new_base_name);
    }
    case Command::parse_vector_version: {
      TOVRIN_DECODE(file_path, args.text("filePath"));
      return commands::answer_parse_vector_version(file_path);
    }
    case Command::relaunch_app:
    case Command::write_asset_metadata:
    case Command::download_and_run_update:
      break;
  }
  return std::unexpected(unknown_command_text(name));
}

std::expected<std::string, std::string> answer_of(WorkResult result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return kNull;
}

// The decoding and blocking work of an asynchronous command, run inside its task.
std::expected<std::string, std::string> run_async(Command command, std::string_view name, const json& payload) {
  const Arguments args(name, payload);
  switch (command) {
    case Command::write_asset_metadata: {
      TOVRIN_DECODE(file_paths, args.texts("filePaths"));
      TOVRIN_DECODE(title_en, args.text("titleEn"));
      TOVRIN_DECODE(desc_en, args.text("descEn"));
      TOVRIN_DECODE(keywords_en, args.texts("keywordsEn"));
      return answer_of(commands::write_asset_metadata(file_paths, title_en, desc_en, keywords_en));
    }
    case Command::download_and_run_update: {
      TOVRIN_DECODE(installer_url, args.text("installerUrl"));
      return answer_of(commands::download_and_run_update(installer_url));
    }
    case Command::relaunch_app:
      return answer_of(commands::relaunch_app());
    default:
      return std::unexpected(unknown_command_text(name));
  }
}

#undef TOVRIN_DECODE

}  // namespace

int find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return -1;
  for (size_t i = 0; i < kCommandNames.size(); ++i) {
    if (kCommandNames[i].size() == name.size() && kCommandNames[i] == name) return static_cast<int>(i);
  }
  return -1;
}

const char* task_failure_prefix(std::string_view name) {
  switch (static_cast<Command>(find_command(name))) {
    case Command::write_asset_metadata:
    case Command::download_and_run_update:
      return "Task failed: ";
    case Command::relaunch_app:
      return "Relaunch failed: ";
    default:
      return nullptr;
  }
}

std::string unknown_command_text(std::string_view name) {
  return std::string("command ") + std::string(name) + " not found";
}

void run_as_task(TaskRuntime& runtime, std::shared_ptr<CallReply> reply,
                 std::function<std::expected<std::string, std::string>()> work, std::string failure_prefix) {
  runtime.spawn_blocking([&runtime, reply = std::move(reply), work = std::move(work),
                          failure_prefix = std::move(failure_prefix)]() mutable {
    std::expected<std::string, std::string> result;
    try {
      result = work();
    } catch (const std::exception& e) {
      result = std::unexpected(failure_prefix + e.what());
    } catch (...) {
      result = std::unexpected(failure_prefix + "the job panicked");
    }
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
  if (index < 0) return false;
  const auto command = static_cast<Command>(index);
  const std::string_view name = kCommandNames[static_cast<size_t>(index)];

  if (const char* prefix = task_failure_prefix(name)) {
    run_as_task(runtime, std::move(call.reply),
                [command, name, payload = std::move(call.payload)] { return run_async(command, name, payload); },
                prefix);
    return true;
  }

  JsonAnswer answer;
  try {
    answer = run_sync(command, name, call.payload, call.window);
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
