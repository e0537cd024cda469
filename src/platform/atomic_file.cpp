#include "platform/atomic_file.hpp"

#include "platform/file_reader.hpp"
#include "platform/system_error.hpp"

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
  if (exists && !S_ISREG(original.st_mode)) return failure(not_regular_file_text(original.st_mode));

  auto created = create_temporary(parent_folder(target), exists ? S_IRUSR | S_IWUSR : 0666);
  if (!created)
    return std::unexpected(ReplaceFailure{system_error_text(created.error()), folder_refuses_new_file(created.error())});
  FileDescriptor temporary(created->first);
  const std::string temporary_path = std::move(created->second);

  const auto fail = [&](int error) -> std::expected<void, ReplaceFailure> {
    temporary.close();
    ::unlink(temporary_path.c_str());
    return failure(system_error_text(error));
  };

  if (!write_all(temporary.get(), content)) return fail(errno);
  if (exists) {
    // Owner first: changing it clears set-id bits, which the mode below puts back.
    if (::fchown(temporary.get(), original.st_uid, original.st_gid) != 0) {
      // Only a privileged process may give the file away; anyone else keeps their own copy.
    }
    if (::fchmod(temporary.get(), original.st_mode & 07777) != 0 && !mode_not_kept_by_file_system(errno))
      return fail(errno);
  }
  if (::fsync(temporary.get()) != 0 && !flush_not_offered_by_file_system(errno)) return fail(errno);
  if (temporary.close() != 0) return fail(errno);
  if (::rename(temporary_path.c_str(), target.c_str()) != 0) return fail(errno);

  // The rename itself survives a crash only once the folder's entry is on disk.
  FileDescriptor folder(::open(parent_folder(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(folder.get());
  return {};
}

// Adds `tail` after the file's last byte. A write that fails part of the way is cut off again,
// so the file keeps exactly its old bytes.
std::expected<void, std::string> append_in_place(const std::string& path, std::string_view tail) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC));
  if (!file) return std::unexpected(system_error_text(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(system_error_text(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(not_regular_file_text(info.st_mode));
  clear_non_blocking(file.get());
  const auto undo = [&](int error) -> std::expected<void, std::string> {
    (void)::ftruncate(file.get(), info.st_size);
    return std::unexpected(system_error_text(error));
  };
  if (!write_all(file.get(), tail)) return undo(errno);
  if (::fsync(file.get()) != 0 && !flush_not_offered_by_file_system(errno)) return undo(errno);
  if (file.close() != 0) return std::unexpected(system_error_text(errno));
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

std::expected<void, int> write_new_file(const std::string& path, std::string_view content) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file) return std::unexpected(errno);
  int error = 0;
  if (!write_all(file.get(), content)) error = errno;
  if (error == 0 && ::fsync(file.get()) != 0 && !flush_not_offered_by_file_system(errno)) error = errno;
  if (file.close() != 0 && error == 0 && errno != EINTR) error = errno;
  if (error == 0) return {};
  // The name was free a moment ago and the file is the one made here.
  ::unlink(path.c_str());
  return std::unexpected(error);
}

}  // namespace tovrin::platform
