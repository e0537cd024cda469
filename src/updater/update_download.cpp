#include "updater/update_download.hpp"

#include "updater/update_paths.hpp"
#include "updater/update_platform.hpp"

#include <filesystem>
#include <system_error>

namespace tovrin::updater {

std::expected<void, std::string> check_downloaded_size(std::uintmax_t bytes) {
  if (bytes < kSmallestInstallerBytes) {
    return std::unexpected("Downloaded file too small (" + std::to_string(bytes) + "B), download corrupted");
  }
  return {};
}

std::string download_failed_text(std::string_view downloader) {
  return "Failed to download update installer (" + std::string(downloader) + " returned non-zero exit code)";
}

std::expected<void, std::string> download_installer(const std::string& installer_url, const InstallerTrust& trust,
                                                    std::stop_token closing) {
  const auto installer = update_installer_path();

  // Whatever an earlier download left; a file that cannot be removed is dealt with below.
  std::error_code ignored;
  std::filesystem::remove(installer, ignored);
  // The downloader writes into a file this program has just made, never through a link or into
  // something another user put at this name in a shared temporary folder.
  if (const auto created = create_installer_file(installer); !created) {
    return std::unexpected("Download execution failed: " + created.error());
  }

  // A downloader that did not end well (it failed, stalled or was ended as the program closed)
  // leaves no file: what it wrote is no installer.
  const auto finished = run_hidden_script(installer_download_script(installer_url, installer), std::move(closing));
  if (!finished || finished->value_or(-1) != 0) std::filesystem::remove(installer, ignored);
  if (!finished) return std::unexpected("Download execution failed: " + finished.error());
  if (finished->value_or(-1) != 0) return std::unexpected(download_failed_text(installer_downloader_name()));

  std::error_code error;
  const auto bytes = std::filesystem::file_size(installer, error);
  if (error) return std::unexpected("Downloaded file missing: " + error.message());
  if (auto sized = check_downloaded_size(bytes); !sized) return sized;
  return verify_installer_signature(installer, trust);
}

std::expected<void, std::string> download_and_run_update(const std::string& installer_url,
                                                         std::stop_token closing) {
  return download_installer(installer_url, build_installer_trust(), std::move(closing));
}

}  // namespace tovrin::updater
