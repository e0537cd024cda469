#include "platform/atomic_file.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace tovrin::platform {
namespace {

std::string system_error_text(int error) { return std::generic_category().message(error); }

// Named pipes, devices and sockets are never asset files: reading one can wait for a writer
// forever or never end, writing one can block or reach hardware.
constexpr std::string_view kNotRegularFile = "Not a regular file";

std::string kind_error_text(const struct stat& info) {
  return S_ISDIR(info.st_mode) ? system_error_text(EISDIR) : std::string(kNotRegularFile);
}

// The flag only served to look at the kind without waiting; a network or FUSE mount could
// still take it as a request for short reads and writes.
void clear_non_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// Some mounts (FUSE, SMB, exFAT) cannot keep permission bits or have no flush of their own;
// the content is written all the same, so these answers do not fail the write.
bool mode_not_kept_by_file_system(int error) { return error == EPERM || error == ENOTSUP || error == ENOSYS; }
bool flush_not_offered_by_file_system(int error) { return error == EINVAL || error == ENOTSUP; }

// The folder takes no new file, although the file in it may still be writable.
bool folder_refuses_new_file(int error) { return error == EACCES || error == EPERM || error == EROFS; }

std::string parent_folder(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Closes on every path out of the function that opened it.
struct FileDescriptor {
  int fd = -1;
  FileDescriptor() = default;
  explicit FileDescriptor(int value) : fd(value) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// A new, exclusively created file in `folder` with a name nobody else picks. `mode` is the
// creation mode before the umask.
std::expected<std::pair<int, std::string>, int> create_temporary(const std::string& folder, mode_t mode) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 64; ++attempt) {
    char name[40];
    std::snprintf(name, sizeof name, "/.tovrin-%016llx.tmp", static_cast<unsigned long long>(random()));
    std::string candidate = folder + name;
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return std::pair{fd, std::move(candidate)};
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

}  // namespace

std::expected<std::string, std::string> read_whole_file(const std::string& path) {
  // Without O_NONBLOCK, opening a named pipe waits for a writer before the kind can be looked at.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.fd < 0) return std::unexpected(system_error_text(errno));
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return std::unexpected(system_error_text(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(kind_error_text(info));
  clear_non_blocking(file.fd);
  std::string content;
  if (info.st_size > 0) content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error_text(errno));
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

namespace {

struct ReplaceFailure {
  std::string text;
  bool no_temporary = false;  // the folder refused the temporary file; nothing was written
};

std::expected<void, ReplaceFailure> replace_through_temporary(const std::string& path, std::string_view content) {
  const auto failure = [](std::string text) { return std::unexpected(ReplaceFailure{std::move(text)}); };

  // Renaming over a symbolic link would replace the link itself; the content belongs to its target.
  std::string target = path;
  struct stat link_info {};
  if (::lstat(path.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return failure(system_error_text(errno));
    target = resolved;
  }

  struct stat original {};
  const bool exists = ::stat(target.c_str(), &original) == 0;
  if (!exists && errno != ENOENT) return failure(system_error_text(errno));
  if (exists && !S_ISREG(original.st_mode)) return failure(kind_error_text(original));

  auto created = create_temporary(parent_folder(target), exists ? S_IRUSR | S_IWUSR : 0666);
  if (!created)
    return std::unexpected(ReplaceFailure{system_error_text(created.error()), folder_refuses_new_file(created.error())});
  FileDescriptor temporary(created->first);
  const std::string temporary_path = std::move(created->second);

  const auto fail = [&](int error) -> std::expected<void, ReplaceFailure> {
    if (temporary.fd >= 0) ::close(temporary.release());
    ::unlink(temporary_path.c_str());
    return failure(system_error_text(error));
  };

  if (!write_all(temporary.fd, content)) return fail(errno);
  if (exists) {
    // Owner first: changing it clears set-id bits, which the mode below puts back.
    if (::fchown(temporary.fd, original.st_uid, original.st_gid) != 0) {
      // Only a privileged process may give the file away; anyone else keeps their own copy.
    }
    if (::fchmod(temporary.fd, original.st_mode & 07777) != 0 && !mode_not_kept_by_file_system(errno))
      return fail(errno);
  }
  if (::fsync(temporary.fd) != 0 && !flush_not_offered_by_file_system(errno)) return fail(errno);
  if (::close(temporary.release()) != 0) return fail(errno);
  if (::rename(temporary_path.c_str(), target.c_str()) != 0) return fail(errno);

  // The rename itself survives a crash only once the folder's entry is on disk.
  FileDescriptor folder(::open(parent_folder(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd >= 0) ::fsync(folder.fd);
  return {};
}

// Adds `tail` after the file's last byte. A write that fails part of the way is cut off again,
// so the file keeps exactly its old bytes.
std::expected<void, std::string> append_in_place(const std::string& path, std::string_view tail) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC));
  if (file.fd < 0) return std::unexpected(system_error_text(errno));
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return std::unexpected(system_error_text(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(kind_error_text(info));
  clear_non_blocking(file.fd);
  const auto undo = [&](int error) -> std::expected<void, std::string> {
    (void)::ftruncate(file.fd, info.st_size);
    return std::unexpected(system_error_text(error));
  };
  if (!write_all(file.fd, tail)) return undo(errno);
  if (::fsync(file.fd) != 0 && !flush_not_offered_by_file_system(errno)) return undo(errno);
  if (::close(file.release()) != 0) return std::unexpected(system_error_text(errno));
  return {};
}

}  // namespace

std::expected<void, std::string> replace_file_content(const std::string& path, std::string_view content) {
  if (auto replaced = replace_through_temporary(path, content); !replaced)
    return std::unexpected(std::move(replaced.error().text));
  return {};
}

std::expected<void, std::string> extend_file_content(const std::string& path, std::string_view content,
                                                     std::size_t kept) {
  auto replaced = replace_through_temporary(path, content);
  if (replaced) return {};
  if (!replaced.error().no_temporary || kept > content.size()) return std::unexpected(std::move(replaced.error().text));
  return append_in_place(path, content.substr(kept));
}

}  // namespace tovrin::platform
