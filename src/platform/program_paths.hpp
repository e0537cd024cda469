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

// True when nobody but this user and root can change what `path` names (a relative path is taken
// against the current folder): the file or folder itself, every folder on the way to it, and,
// for every link on the way, the folder holding it and everything on the way to its target all
// belong to root or this user and are writable by nobody else. A folder that others may write to
// counts against it even when it is sticky, as /tmp is: anyone may put a file of their own there.
// A program outside this rule could be planted, or swapped, by another user.
bool only_owner_or_root_can_change(const std::string& path);

// The full path of the program `name` as the search path (PATH) finds it, or none.
std::optional<std::filesystem::path> find_program_on_search_path(const std::string& name);

}  // namespace tovrin::platform
