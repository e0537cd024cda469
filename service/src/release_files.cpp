/*
 * Reads the release manifest and opens the installer, refusing anything that is not a regular
 * file. open_regular_file turns a path into an owned descriptor with the size seen at open, or a
 * FileError that tells a missing file from an unusable one. read_small_file loads a file whole
 * under a size limit on top of it, and read_update_info parses the manifest and copies only its
 * checked fields into a fresh object.
 */
#include "release_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace tovrin::service {

namespace {

// Ordered, so that "the first language given" is the first in the file.
using json = nlohmann::ordered_json;
using nlohmann::ordered_json;

// Reads up to the size fstat gave at open, each pread continuing from the offset reached. Bytes
// appended later are ignored, and a file cut short mid-read comes back shorter. An oversized file
// is refused before any buffer is allocated.
std::expected<std::string, FileError> read_small_file(const std::filesystem::path& path,
                                                      std::size_t limit) {
  auto file = open_regular_file(path);
  if (!file) return std::unexpected(file.error());
  if ((*file)->size() > limit)
    return std::unexpected(FileError{FileProblem::unusable, "larger than " + std::to_string(limit) + " bytes"});
  std::string text(static_cast<std::size_t>((*file)->size()), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::pread((*file)->fd(), text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(FileError{FileProblem::unusable, std::strerror(errno)});
    if (n == 0) break;  // shortened while being read
    done += static_cast<std::size_t>(n);
  }
  text.resize(done);
  return text;
}

bool is_text_list(const json& v) {
  if (!v.is_array()) return false;
  for (const auto& item : v)
    if (!item.is_string()) return false;
  return true;
}

bool is_notes_value(const json& v) { return v.is_string() || is_text_list(v); }

bool is_web_address(std::string_view url) {
  return (url.starts_with("https://") && url.size() > 8) || (url.starts_with("http://") && url.size() > 7);
}

}  // namespace

OpenFile::~OpenFile() { ::close(fd_); }

std::expected<std::unique_ptr<OpenFile>, FileError> open_regular_file(const std::filesystem::path& path) {
  // An empty path means the setting was not given; as absent, read_update_info answers with no
  // update rather than an error.
  if (path.empty()) return std::unexpected(FileError{FileProblem::absent, "not set"});
  // O_NONBLOCK: opening a named pipe must not wait for a writer; the type test below refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    // Permission and other errors count as unusable, so a misplaced manifest is reported instead
    // of quietly offering nothing.
    if (err == ENOENT || err == ENOTDIR)
      return std::unexpected(FileError{FileProblem::absent, std::strerror(err)});
    return std::unexpected(FileError{FileProblem::unusable, std::strerror(err)});
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(FileError{FileProblem::unusable, "not a regular file"});
  }
  // Back to blocking reads: a regular file never blocks, and pread ignores the flag anyway.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return std::make_unique<OpenFile>(fd, static_cast<std::uint64_t>(st.st_size));
}

std::expected<std::optional<ordered_json>, std::string> read_update_info(
    const std::filesystem::path& manifest, std::string_view lang) {
  auto text = read_small_file(manifest, max_manifest_bytes);
  if (!text) {
    if (text.error().problem == FileProblem::absent) return std::optional<ordered_json>();
    return std::unexpected(text.error().detail);
  }
  // Parsing without exceptions marks bad input as discarded, so invalid JSON becomes an error
  // string instead of a throw.
  const json m = json::parse(*text, nullptr, false);
  if (m.is_discarded()) return std::unexpected("not valid JSON in UTF-8");
  if (!m.is_object()) return std::unexpected("not a JSON object");

  // Only the four known fields are copied, in this fixed order; other manifest keys are dropped.
  ordered_json info = ordered_json::object();
  const auto version = m.find("version");
  if (version == m.end() || !version->is_string() || version->get_ref<const std::string&>().empty())
    return std::unexpected("\"version\" must be a non-empty text");
  info["version"] = version->get<std::string>();

  if (const auto notes = m.find("notes"); notes != m.end() && !notes->is_null()) {
    if (is_notes_value(*notes)) {
      info["notes"] = *notes;
    } else if (notes->is_object() && !notes->empty()) {
      // Every language is checked first, so one bad entry fails the manifest for all callers.
      // Example: notes {"de": ..., "fr": ...} with lang "it" finds neither "it" nor "en", so it
      // takes "de", the first in file order.
      for (const auto& [code, value] : notes->items())
        if (!is_notes_value(value)) return std::unexpected("\"notes\" of \"" + code + "\" must be a text or a list of texts");
      auto pick = notes->find(std::string(lang));
      if (pick == notes->end()) pick = notes->find("en");
      if (pick == notes->end()) pick = notes->begin();
      info["notes"] = *pick;
    } else {
      // An empty object lands here too, having no language to pick.
      return std::unexpected("\"notes\" must be a text, a list of texts or an object by language");
    }
  }
  if (const auto date = m.find("release_date"); date != m.end() && !date->is_null()) {
    if (!date->is_string()) return std::unexpected("\"release_date\" must be a text");
    info["release_date"] = date->get<std::string>();
  }
  if (const auto url = m.find("download_url"); url != m.end() && !url->is_null()) {
    if (!url->is_string() || !is_web_address(url->get_ref<const std::string&>()))
      return std::unexpected("\"download_url\" must be an http or https address");
    info["download_url"] = url->get<std::string>();
  }
  return std::optional<ordered_json>(std::move(info));
}

}  // namespace tovrin::service
