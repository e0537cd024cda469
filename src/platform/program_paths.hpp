#pragma once
// Where this program runs from and where it looks for other programs.

#include <filesystem>
#include <optional>
#include <string>

namespace tovrin::platform {

// The folder that holds the running executable, or none when its path cannot be determined.
std::optional<std::filesystem::path> current_executable_folder();

// The process's current working folder, or none when it cannot be determined (it was removed).
std::optional<std::filesystem::path> current_working_folder();

// The full path of the program `name` as the search path (PATH) finds it, or none.
std::optional<std::filesystem::path> find_program_on_search_path(const std::string& name);

}  // namespace tovrin::platform
