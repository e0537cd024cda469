/*
 * Carries out the relaunch. It checks that the downloaded installer exists and passes the
 * signature test again, then works out the running executable and its folder and fills in the
 * install script's values. prepare_install_and_restart does every check and starts nothing, so an
 * error from it means nothing has run. launch_installer_and_exit then starts the script detached
 * and ends the process after a short pause.
 */
#include "updater/update_install.hpp"

#include "updater/update_paths.hpp"
#include "updater/update_platform.hpp"

#include <chrono>
#include <system_error>
#include <thread>

namespace tovrin::updater {

std::string spawn_failed_text(std::string_view runner, std::string_view error) {
  return "Failed to spawn updater " + std::string(runner) + " process: " + std::string(error);
}

std::expected<InstallScriptValues, std::string> prepare_install_and_restart(const InstallerTrust& trust) {
  const auto installer = update_installer_path();
  std::error_code error;
  // The error_code overload returns false when the query itself fails, so that also reads as not
  // found.
  if (!std::filesystem::exists(installer, error)) {
    return std::unexpected("Installer file not found at: " + installer.string());
  }
  // The signature is tested again at this moment instead of relying on the download's earlier
  // test.
  if (auto verified = verify_installer_signature(installer, trust); !verified) {
    return std::unexpected(std::move(verified.error()));
  }
  const auto executable = running_executable_path();
  if (!executable) return std::unexpected("Cannot determine current exe path: " + executable.error());
  // A path with no parent, or one that is its own parent such as "/", leaves no install folder.
  if (!executable->has_parent_path() || executable->parent_path() == *executable) {
    return std::unexpected(std::string("Cannot determine install directory"));
  }

  InstallScriptValues values;
  values.process_id = current_process_id();
  values.installer = installer.native();
  // For "/opt/app/tovrin" the folder is "/opt/app" and the program name below is "tovrin".
  values.install_folder = executable->parent_path().native();
  values.executable = executable->native();
  values.program_name = executable->filename().native();
  values.user_id = current_user_id();
  return values;
}

std::expected<void, std::string> launch_installer_and_exit(const InstallerTrust& trust) {
  const auto values = prepare_install_and_restart(trust);
  if (!values) return std::unexpected(values.error());
  if (const auto started = start_detached_script(install_and_restart_script(*values)); !started) {
    return std::unexpected(spawn_failed_text(install_script_runner_name(), started.error()));
  }
  // The window is not closed first and the page's call stays unanswered: the process just ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(kLingerAfterStartMilliseconds));
  end_process(0);
}

// Uses the build's trust; an answer comes back only when a step fails.
std::expected<void, std::string> relaunch_app() { return launch_installer_and_exit(build_installer_trust()); }

}  // namespace tovrin::updater
