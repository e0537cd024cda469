#include "platform/download_folder.hpp"

#include <glib.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tovrin::platform {
namespace {

std::string system_error_text(int error) { return std::generic_category().message(error); }

// Enough for every sane case; past it the folder is full of copies and something is wrong.
constexpr unsigned kMostNumberedNames = 10000;

std::expected<void, std::string> write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(system_error_text(errno));
    if (n == 0) return std::unexpected(system_error_text(EIO));
    content.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Some mounts (FUSE, SMB, exFAT) offer no flush of their own; the content is written all the same.
bool flush_not_offered(int error) { return error == EINVAL || error == ENOTSUP; }

}  // namespace

std::string user_download_folder() {
  if (const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); configured && *configured) {
    return configured;
  }
  gchar* fallback = g_build_filename(g_get_home_dir(), "Downloads", nullptr);
  std::string folder = fallback;
  g_free(fallback);
  return folder;
}

std::string download_file_name(std::string_view suggested) {
  std::string name(suggested);
  for (char& c : name) {
    if (c == '/' || c == '\0') c = '_';
  }
  if (name.empty() || name == "." || name == "..") return "download";
  return name;
}

std::string numbered_file_name(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  const std::string suffix = " (" + std::to_string(n) + ")";
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name) + suffix;
  return std::string(name.substr(0, dot)) + suffix + std::string(name.substr(dot));
}

std::expected<std::string, std::string> save_as_new_file(const std::string& folder, std::string_view name,
                                                         std::string_view content) {
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) return std::unexpected(system_error_text(errno));
  for (unsigned n = 0; n < kMostNumberedNames; ++n) {
    const std::string path = folder + "/" + numbered_file_name(name, n);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return std::unexpected(system_error_text(errno));
    auto written = write_all(fd, content);
    if (written && ::fsync(fd) != 0 && !flush_not_offered(errno)) written = std::unexpected(system_error_text(errno));
    if (::close(fd) != 0 && written && errno != EINTR) written = std::unexpected(system_error_text(errno));
    if (!written) {
      // The file is ours: it was created above and nobody else had it.
      ::unlink(path.c_str());
      return std::unexpected(written.error());
    }
    return path;
  }
  return std::unexpected(system_error_text(EEXIST));
}

}  // namespace tovrin::platform
