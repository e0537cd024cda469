#pragma once
// `relaunch_app`: tests the downloaded installer again, starts the install-and-restart script
// on its own and ends the program. The script waits for the program to end, stops every copy of
// it, runs the installer silently over the current installation and starts the program again.

#include "updater/installer_signature.hpp"
#include "updater/update_scripts.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tovrin::updater {

// How long the program lingers after the script has started, so the start is complete before
// the process goes.
inline constexpr int kLingerAfterStartMilliseconds = 300;

// "Failed to spawn updater {runner} process: {error}"
std::string spawn_failed_text(std::string_view runner, std::string_view error);

// Steps 1 to 6 of the relaunch: the tested installer and the values of the script, or the
// error text. Nothing has been started.
std::expected<InstallScriptValues, std::string> prepare_install_and_restart(const InstallerTrust& trust);

// `launch_installer_and_exit`, with the signature tested against `trust`. Never returns on
// success: the process ends with exit code 0.
std::expected<void, std::string> launch_installer_and_exit(const InstallerTrust& trust);

// The blocking work of the command, with the build's publisher and trust. On success the call
// is never answered, because the process has ended.
std::expected<void, std::string> relaunch_app();

}  // namespace tovrin::updater
