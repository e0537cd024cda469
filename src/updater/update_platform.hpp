#pragma once
// The operating-system side of an update: which scripts run, how they are started, and how the
// program ends. One implementation per platform; on Windows the scripts are the PowerShell
// texts of update_scripts.hpp started as `powershell -Command <script>` with no console window,
// here they are the POSIX sh texts started as `/bin/sh -c <script>`.

#include "updater/update_scripts.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tovrin::updater {

// The program that performs the download, and the one that runs the install-and-restart
// script, as the failure texts name them ("curl" and "sh" here, "PowerShell" on Windows).
std::string_view installer_downloader_name();
std::string_view install_script_runner_name();

std::string installer_download_script(std::string_view installer_url, const std::filesystem::path& installer_path);
std::string install_and_restart_script(const InstallScriptValues& values);

// Makes a new, empty installer file at `path` that only this user can change and that can be
// run, refusing to follow a link or to reuse anything already there (a file someone else left
// in a shared temporary folder). Fails with the system's error text.
std::expected<void, std::string> create_installer_file(const std::filesystem::path& path);

// Starts the script hidden, with no input and this program's output streams, and waits for it
// to end; a stop of `closing` ends it (the program is closing and will not wait for it). The
// answer is its exit code, or none when it was ended by a signal; the error is the system's text
// when it could not be started.
std::expected<std::optional<int>, std::string> run_hidden_script(const std::string& script,
                                                                 std::stop_token closing = {});

// Starts the script hidden, with no input and this program's output streams, in a session of
// its own so that it outlives the program, and does not wait for it. The answer is its process
// id; the error is the system's text when it could not be started.
std::expected<long, std::string> start_detached_script(const std::string& script);

long current_process_id();
unsigned long current_user_id();

// Ends the process at once with `exit_code`, without running the program's own shutdown: the
// event loop and other threads are still running when an update ends the program.
[[noreturn]] void end_process(int exit_code);

}  // namespace tovrin::updater
