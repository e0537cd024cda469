#include "updater/update_platform.hpp"

#include "platform/process.hpp"
#include "platform/system_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace tovrin::updater {
namespace {

using platform::system_error_text;

// The script is one argument of sh -c, every value inside it a quoted literal; `name` is the
// script's $0, the name it has in process lists.
std::vector<std::string> sh_arguments(const std::string& script, const char* name) { return {"-c", script, name}; }

}  // namespace

std::string_view installer_downloader_name() { return "curl"; }
std::string_view install_script_runner_name() { return "sh"; }

std::string installer_download_script(std::string_view installer_url, const std::filesystem::path& installer_path) {
  // POSIX paths are bytes: they go into the script unchanged, so the script names the very file.
  return sh_download_script(installer_url, installer_path.native());
}

std::string install_and_restart_script(const InstallScriptValues& values) { return sh_install_script(values); }

std::expected<void, std::string> create_installer_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRWXU);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  // The creation mode is narrowed by the umask; the installer must stay runnable by its owner.
  const int chmod_failure = ::fchmod(fd, S_IRWXU) == 0 ? 0 : errno;
  ::close(fd);
  if (chmod_failure != 0) return std::unexpected(system_error_text(chmod_failure));
  return {};
}

std::expected<std::optional<int>, std::string> run_hidden_script(const std::string& script,
                                                                 std::stop_token closing) {
  const auto child = platform::start_program("/bin/sh", sh_arguments(script, "tovrin-update-download"), false);
  if (!child) return std::unexpected(child.error());
  return platform::wait_for_program(*child, std::move(closing));
}

std::expected<long, std::string> start_detached_script(const std::string& script) {
  return platform::start_program("/bin/sh", sh_arguments(script, "tovrin-update-install"), true);
}

long current_process_id() { return static_cast<long>(::getpid()); }

unsigned long current_user_id() { return static_cast<unsigned long>(::getuid()); }

void end_process(int exit_code) {
  std::fflush(nullptr);
  ::_exit(exit_code);
}

}  // namespace tovrin::updater
