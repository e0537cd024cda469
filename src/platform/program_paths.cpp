#include "platform/program_paths.hpp"

#include <glib.h>

#include "platform/owned.hpp"

#include <system_error>

namespace tovrin::platform {

using platform::Owned;

std::optional<std::filesystem::path> current_executable_folder() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || executable.empty() || !executable.has_parent_path()) return std::nullopt;
  return executable.parent_path();
}

std::optional<std::filesystem::path> current_working_folder() {
  std::error_code error;
  auto folder = std::filesystem::current_path(error);
  if (error) return std::nullopt;
  return folder;
}

std::optional<std::filesystem::path> find_program_on_search_path(const std::string& name) {
  const Owned<gchar, g_free> found(g_find_program_in_path(name.c_str()));
  if (!found) return std::nullopt;
  return std::filesystem::path(found.get());
}

}  // namespace tovrin::platform
