#pragma once
// Reading files. A file is opened without waiting, so a named pipe or a device named like an
// asset never holds the caller until a writer comes; reads are repeated when a signal interrupts
// them; the descriptor is closed on every way out. Errors are errno values or the system's texts.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <utility>

namespace tovrin::platform {

// An open file descriptor, closed when it goes out of scope.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now and answers as close(2) does: 0, or -1 with errno set.
  int close();

 private:
  int fd_ = -1;
};

// `path` opened read-only without blocking, or the errno (ENOENT for a path holding a NUL byte,
// which names no file).
std::expected<FileDescriptor, int> open_for_reading(const std::string& path);

// The non-blocking flag only served to look at the kind of file without waiting; a network or
// FUSE mount could still take it as a request for short reads and writes.
void clear_non_blocking(int fd);

// The text for a path that names something other than a regular file: the system's "Is a
// directory" for a folder, "Not a regular file" for a named pipe, device or socket. Such files
// are never asset files: reading one can wait for ever or never end, writing one can block or
// reach hardware.
std::string not_regular_file_text(mode_t mode);

// One read of at most `buffer.size()` bytes, repeated only when a signal interrupts it: the
// number of bytes read (0 at the end of the file), or the errno.
std::expected<std::size_t, int> read_once(int fd, std::span<std::byte> buffer);

// Reads until `buffer` is full or the file ends. `error` is the errno of a read that failed
// after `count` bytes, or 0.
struct ReadOutcome {
  std::size_t count = 0;
  int error = 0;
};
ReadOutcome read_fully(int fd, std::span<std::byte> buffer);

// The whole content of a regular file. A folder fails with the system's "Is a directory", a
// named pipe, device or socket with "Not a regular file" (without waiting for a writer).
std::expected<std::string, std::string> read_whole_file(const std::string& path);

}  // namespace tovrin::platform
