/*
 * Wraps POSIX descriptors and reads. open_for_reading opens without blocking, the caller checks
 * with fstat that the path is a regular file, clear_non_blocking restores ordinary reads, and
 * read_once or read_fully then pull the bytes. read_whole_file follows that whole path, and the
 * FileDescriptor it holds closes the file on every return.
 */
#include "platform/file_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/paths.hpp"
#include "platform/system_error.hpp"

namespace tovrin::platform {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without the self check, moving a descriptor onto itself would close it and keep -1.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileDescriptor::~FileDescriptor() { close(); }

int FileDescriptor::close() {
  if (fd_ < 0) return 0;
  // fd_ becomes -1 before ::close runs, so the destructor never closes it a second time, even
  // after a failing close.
  return ::close(std::exchange(fd_, -1));
}

std::expected<FileDescriptor, int> open_for_reading(const std::string& path) {
  // c_str() would end the path at the NUL and open a different file.
  if (holds_nul(path)) return std::unexpected(ENOENT);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  return FileDescriptor(fd);
}

void clear_non_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

std::string not_regular_file_text(mode_t mode) {
  return S_ISDIR(mode) ? system_error_text(EISDIR) : std::string("Not a regular file");
}

std::expected<std::size_t, int> read_once(int fd, std::span<std::byte> buffer) {
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

ReadOutcome read_fully(int fd, std::span<std::byte> buffer) {
  ReadOutcome outcome;
  // Short reads are added up until the buffer is full, a read answers 0 or a read fails; bytes
  // read before a failure stay counted.
  while (outcome.count < buffer.size()) {
    const auto got = read_once(fd, buffer.subspan(outcome.count));
    if (!got) {
      outcome.error = got.error();
      break;
    }
    if (*got == 0) break;
    outcome.count += *got;
  }
  return outcome;
}

std::expected<std::string, std::string> read_whole_file(const std::string& path) {
  auto file = open_for_reading(path);
  if (!file) return std::unexpected(system_error_text(file.error()));
  struct stat info {};
  if (::fstat(file->get(), &info) != 0) return std::unexpected(system_error_text(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(not_regular_file_text(info.st_mode));
  clear_non_blocking(file->get());
  std::string content;
  // st_size only sizes the reservation; the loop reads until a read answers 0, so a file that
  // grows or shrinks meanwhile is read as it then is.
  if (info.st_size > 0) content.reserve(static_cast<std::size_t>(info.st_size));
  std::byte buffer[65536];
  for (;;) {
    const auto got = read_once(file->get(), buffer);
    if (!got) return std::unexpected(system_error_text(got.error()));
    if (*got == 0) break;
    content.append(reinterpret_cast<const char*>(buffer), *got);
  }
  return content;
}

}  // namespace tovrin::platform
