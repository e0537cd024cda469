#include "updater/update_paths.hpp"

#include <system_error>

namespace tovrin::updater {

std::filesystem::path temp_folder() {
  std::error_code error;
  auto folder = std::filesystem::temp_directory_path(error);
  // The system names no usable folder (TMPDIR set to something that is not one): both commands
  // still agree on one place.
  if (error || folder.empty()) return "/tmp";
  auto absolute = std::filesystem::absolute(folder, error);
  return error ? folder : absolute;
}

std::filesystem::path update_installer_path() { return temp_folder() / kUpdateInstallerFileName; }

std::expected<std::filesystem::path, std::string> running_executable_path() {
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error.message());
  // The kernel marks a replaced file by appending this to the link text.
  constexpr std::string_view kReplaced = " (deleted)";
  const std::string text = executable.native();
  if (text.ends_with(kReplaced) && !std::filesystem::exists(executable, error)) {
    executable = text.substr(0, text.size() - kReplaced.size());
  }
  return executable;
}

}  // namespace tovrin::updater
