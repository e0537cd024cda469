#include "platform/atomic_file.hpp"

#include "platform/file_reader.hpp"
#include "platform/system_error.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <random>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tovrin::platform {
namespace {

// Some mounts (FUSE, SMB, exFAT) cannot keep permission bits or have no flush of their own;
// the content is written all the same, so these answers do not fail the write.
bool mode_not_kept_by_file_system(int error) { return error == EPERM || error == ENOTSUP || error == ENOSYS; }
bool flush_not_offered_by_file_system(int error) { return error == EINVAL || error == ENOTSUP; }

// The folder takes no new file, although the file in it may still be writable.
bool folder_refuses_new_file(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// The disk or the user's quota is full: a copy of the whole file does not fit, the tail may.
bool no_room(int error) { return error == ENOSPC || error == EDQUOT; }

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

constexpr std::string_view kTemporaryPrefix = ".tovrin-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kTemporaryDigits = 16;
constexpr time_t kStaleAfterSeconds = 24 * 60 * 60;

bool is_our_temporary_name(std::string_view name) {
  if (name.size() != kTemporaryPrefix.size() + kTemporaryDigits + kTemporarySuffix.size()) return false;
  if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) return false;
  const std::string_view digits = name.substr(kTemporaryPrefix.size(), kTemporaryDigits);
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A new, exclusively created file in `folder` with a name nobody else picks. `mode` is the
// creation mode before the umask.
std::expected<std::pair<int, std::string>, int> create_temporary(const std::string& folder, mode_t mode) {
  remove_stale_temporaries(folder);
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

void remove_stale_temporaries(const std::string& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir);
  if (!listing) return;
  const int folder_fd = ::dirfd(listing.get());
  const time_t now = std::time(nullptr);
  const uid_t us = ::geteuid();
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (!is_our_temporary_name(entry->d_name)) continue;
    struct stat info {};
    if (::fstatat(folder_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_uid != us || now - info.st_mtime <= kStaleAfterSeconds) continue;
    stale.emplace_back(entry->d_name);
  }
  for (const auto& name : stale) (void)::unlinkat(folder_fd, name.c_str(), 0);
}

namespace {

// Renaming over a symbolic link would replace the link itself; the content belongs to its target.
std::expected<std::string, int> link_target(const std::string& path) {
  struct stat link_info {};
  if (::lstat(path.c_str(), &link_info) != 0 || !S_ISLNK(link_info.st_mode)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::unexpected(errno);
  return std::string(resolved);
}

void abandon_temporary(FileDescriptor& temporary, const std::string& temporary_path) {
  temporary.close();
  ::unlink(temporary_path.c_str());
}

// Gives the written temporary file the original's owner and permission bits (when there is an
// original), flushes it and renames it over `target`. Answers 0, or the error after which the
// temporary file has been removed again.
int put_temporary_in_place(FileDescriptor& temporary, const std::string& temporary_path, const std::string& target,
                           const struct stat* original) {
  const auto fail = [&](int error) {
    abandon_temporary(temporary, temporary_path);
    return error;
  };
  if (original != nullptr) {
    // Owner first: changing it clears set-id bits, which the mode below puts back.
    if (::fchown(temporary.get(), original->st_uid, original->st_gid) != 0) {
      // Only a privileged process may give the file away; anyone else keeps their own copy.
    }
    if (::fchmod(temporary.get(), original->st_mode & 07777) != 0 && !mode_not_kept_by_file_system(errno))
      return fail(errno);
  }
  if (::fsync(temporary.get()) != 0 && !flush_not_offered_by_file_system(errno)) return fail(errno);
  if (temporary.close() != 0) return fail(errno);
  if (::rename(temporary_path.c_str(), target.c_str()) != 0) return fail(errno);

  // The rename itself survives a crash only once the folder's entry is on disk.
  FileDescriptor folder(::open(parent_folder(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(folder.get());
  return 0;
}

std::expected<void, std::string> replace_through_temporary(const std::string& path, std::string_view content) {
  const auto failure = [](std::string text) { return std::unexpected(std::move(text)); };

  const auto resolved = link_target(path);
  if (!resolved) return failure(system_error_text(resolved.error()));
  const std::string& target = *resolved;

  struct stat original {};
  const bool exists = ::stat(target.c_str(), &original) == 0;
  if (!exists && errno != ENOENT) return failure(system_error_text(errno));
  if (exists && !S_ISREG(original.st_mode)) return failure(not_regular_file_text(original.st_mode));

  auto created = create_temporary(parent_folder(target), exists ? S_IRUSR | S_IWUSR : 0666);
  if (!created)
    return failure(system_error_text(created.error()));
  FileDescriptor temporary(created->first);
  const std::string temporary_path = std::move(created->second);

  if (!write_all(temporary.get(), content)) {
    const int error = errno;
    abandon_temporary(temporary, temporary_path);
    return failure(system_error_text(error));
  }
  if (const int error = put_temporary_in_place(temporary, temporary_path, target, exists ? &original : nullptr))
    return failure(system_error_text(error));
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
  return replace_through_temporary(path, content);
}

namespace {

struct CopyFailure {
  AppendStage stage;
  int error;
};

// Copies bytes [offset, offset + length) of `from` to the same place in `to`: in the kernel
// where it can, else through one buffer. Stops early when `from` ends sooner.
std::expected<void, CopyFailure> copy_range(int from, int to, off_t offset, off_t length,
                                            std::vector<char>& buffer) {
  off_t in = offset;
  off_t out = offset;
  const off_t end = offset + length;
  while (in < end) {
    const ssize_t copied = ::copy_file_range(from, &in, to, &out, static_cast<std::size_t>(end - in), 0);
    if (copied > 0) continue;
    if (copied == 0) return {};
    if (errno == EINTR) continue;
    break;  // not offered here, or a failure the plain reads and writes below name exactly
  }
  out = in;
  while (in < end) {
    if (buffer.empty()) buffer.resize(std::size_t{1} << 20);
    const std::size_t wanted = static_cast<std::size_t>(std::min<off_t>(end - in, static_cast<off_t>(buffer.size())));
    const ssize_t got = ::pread(from, buffer.data(), wanted, in);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(CopyFailure{AppendStage::read, errno});
    }
    if (got == 0) return {};
    for (ssize_t done = 0; done < got;) {
      const ssize_t written = ::pwrite(to, buffer.data() + done, static_cast<std::size_t>(got - done), out);
      if (written < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(CopyFailure{AppendStage::write, errno});
      }
      done += written;
      out += written;
    }
    in += got;
  }
  return {};
}

// The first `size` bytes of `from` into the empty file `to`, the data only: the holes of a
// sparse file stay holes in the copy instead of filling the disk with zeros.
std::expected<void, CopyFailure> copy_file_data(int from, int to, off_t size) {
  std::vector<char> buffer;
  for (off_t at = 0; at < size;) {
    off_t data = ::lseek(from, at, SEEK_DATA);
    off_t hole = size;
    if (data < 0) {
      if (errno == ENXIO) break;  // nothing but a hole up to the end
      data = at;                  // holes not reported here: copy everything
    } else if (const off_t next_hole = ::lseek(from, data, SEEK_HOLE); next_hole >= 0) {
      hole = std::min(next_hole, size);
    }
    if (data >= size) break;
    if (auto copied = copy_range(from, to, data, hole - data, buffer); !copied) return copied;
    at = hole;
  }
  if (::ftruncate(to, size) != 0) return std::unexpected(CopyFailure{AppendStage::write, errno});
  return {};
}

bool pwrite_all(int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += written;
  }
  return true;
}

std::unexpected<AppendFailure> append_failure(AppendStage stage, int error) {
  return std::unexpected(AppendFailure{stage, system_error_text(error)});
}

std::expected<void, AppendFailure> append_in_place_instead(const std::string& target, std::string_view tail) {
  if (auto appended = append_in_place(target, tail); !appended)
    return std::unexpected(AppendFailure{AppendStage::write, std::move(appended.error())});
  return {};
}

}  // namespace

std::expected<void, AppendFailure> append_to_file(const std::string& path, std::string_view tail) {
  const auto resolved = link_target(path);
  if (!resolved) return append_failure(AppendStage::read, resolved.error());
  const std::string& target = *resolved;

  // Without O_NONBLOCK, opening a named pipe waits for a writer before the kind can be looked at.
  FileDescriptor source(::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!source) return append_failure(AppendStage::read, errno);
  struct stat original {};
  if (::fstat(source.get(), &original) != 0) return append_failure(AppendStage::read, errno);
  if (!S_ISREG(original.st_mode)) return std::unexpected(AppendFailure{AppendStage::read, not_regular_file_text(original.st_mode)});
  clear_non_blocking(source.get());

  auto created = create_temporary(parent_folder(target), S_IRUSR | S_IWUSR);
  if (!created) {
    if (folder_refuses_new_file(created.error()) || no_room(created.error())) return append_in_place_instead(target, tail);
    return append_failure(AppendStage::write, created.error());
  }
  FileDescriptor temporary(created->first);
  const std::string temporary_path = std::move(created->second);

  int error = 0;
  if (auto copied = copy_file_data(source.get(), temporary.get(), original.st_size); !copied) {
    abandon_temporary(temporary, temporary_path);
    if (copied.error().stage == AppendStage::read) return append_failure(AppendStage::read, copied.error().error);
    error = copied.error().error;
  } else if (!pwrite_all(temporary.get(), tail, original.st_size)) {
    error = errno;
    abandon_temporary(temporary, temporary_path);
  } else {
    error = put_temporary_in_place(temporary, temporary_path, target, &original);
  }
  if (error == 0) return {};
  // The copy does not fit beside the file; the tail alone may.
  if (no_room(error)) return append_in_place_instead(target, tail);
  return append_failure(AppendStage::write, error);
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
