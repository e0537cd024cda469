#pragma once
// Where an update's installer lies and where the running program runs from. Both update
// commands compute these afresh; nothing else links them.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tovrin::updater {

inline constexpr std::string_view kUpdateInstallerFileName = "Tovrin_Update_Setup.exe";

// The user's temporary folder as the system reports it (TMPDIR and its kin, else /tmp; read
// afresh on every call, never cached).
std::filesystem::path temp_folder();

// `UpdateInstallerPath`: the temporary folder joined with the fixed installer file name.
std::filesystem::path update_installer_path();

// The full path of the running executable, or the system's error text. An executable whose
// file was replaced while it ran is given by its old path.
std::expected<std::filesystem::path, std::string> running_executable_path();

}  // namespace tovrin::updater
