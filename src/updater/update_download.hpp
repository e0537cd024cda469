#pragma once
// `download_and_run_update`: fetches the installer from the address the update dialog supplies
// into the temporary folder and tests it. The installer is not run here.

#include "updater/installer_signature.hpp"

#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

namespace tovrin::updater {

// Anything smaller is a broken download, whatever the signature would say.
inline constexpr std::uintmax_t kSmallestInstallerBytes = 1'000'000;

// "Downloaded file too small ({n}B), download corrupted" below kSmallestInstallerBytes.
std::expected<void, std::string> check_downloaded_size(std::uintmax_t bytes);

// "Failed to download update installer ({downloader} returned non-zero exit code)"
std::string download_failed_text(std::string_view downloader);

// `download_installer`, with the signature tested against `trust`. A stop of `closing` (the
// program is closing) ends the downloader at once; the download then fails as any download
// whose downloader did not end well (it failed, or stalled for kDownloadStallWindow), and the
// partial file is removed. A complete file that is too small or badly signed stays in place.
std::expected<void, std::string> download_installer(const std::string& installer_url, const InstallerTrust& trust,
                                                    std::stop_token closing = {});

// The blocking work of the command, with the build's publisher and trust. Success answers null.
std::expected<void, std::string> download_and_run_update(const std::string& installer_url,
                                                         std::stop_token closing = {});

}  // namespace tovrin::updater
