#include "platform/program_paths.hpp"

#include <glib.h>

#include <system_error>

namespace tovrin::platform {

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
  gchar* found = g_find_program_in_path(name.c_str());
  if (found == nullptr) return std::nullopt;
  std::filesystem::path result(found);
  g_free(found);
  return result;
}

}  // namespace tovrin::platform
