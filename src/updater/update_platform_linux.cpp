#include "updater/update_platform.hpp"

#include "platform/system_error.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

extern char** environ;

namespace tovrin::updater {
namespace {

using platform::system_error_text;

// posix_spawn settings shared by both starts: default signal handling and no blocked signals
// (whatever this program changed for itself), input from /dev/null, output streams inherited,
// no other descriptor of this program.
class SpawnSettings {
 public:
  explicit SpawnSettings(bool own_session) {
    posix_spawnattr_init(&attributes_);
    posix_spawn_file_actions_init(&actions_);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes_, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (own_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attributes_, flags);
    posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  std::expected<pid_t, std::string> start(const std::string& script, const char* name) const {
    // The script is one argument of sh -c; every value inside it is a quoted literal.
    std::vector<char*> argv = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(script.c_str()),
                               const_cast<char*>(name), nullptr};
    pid_t child = -1;
    const int failure = posix_spawn(&child, "/bin/sh", &actions_, &attributes_, argv.data(), environ);
    if (failure != 0) return std::unexpected(system_error_text(failure));
    return child;
  }

 private:
  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
};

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

std::expected<std::optional<int>, std::string> run_hidden_script(const std::string& script) {
  const SpawnSettings settings(false);
  const auto child = settings.start(script, "tovrin-update-download");
  if (!child) return std::unexpected(child.error());
  int status = 0;
  while (::waitpid(*child, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(system_error_text(errno));
  }
  if (WIFEXITED(status)) return std::optional<int>(WEXITSTATUS(status));
  return std::optional<int>();
}

std::expected<long, std::string> start_detached_script(const std::string& script) {
  const SpawnSettings settings(true);
  const auto child = settings.start(script, "tovrin-update-install");
  if (!child) return std::unexpected(child.error());
  return static_cast<long>(*child);
}

long current_process_id() { return static_cast<long>(::getpid()); }

unsigned long current_user_id() { return static_cast<unsigned long>(::getuid()); }

void end_process(int exit_code) {
  std::fflush(nullptr);
  ::_exit(exit_code);
}

}  // namespace tovrin::updater
