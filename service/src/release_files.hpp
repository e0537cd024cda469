#pragma once
// The two files the maker puts beside the service: the release manifest behind /api/update
// and the installer behind /Tovrin_Setup.exe. Both are read afresh on every request, so the
// maker edits or replaces them without a restart; only regular files are taken (a named pipe
// or a folder in their place would otherwise hang or fail the request in odd ways).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tovrin::service {

inline constexpr std::size_t max_manifest_bytes = 1024 * 1024;

// The UpdateInfo offered, none when no manifest is set or its file does not exist, or why the
// manifest cannot be used. The manifest is a JSON object with a non-empty text `version` and,
// optionally, `notes` (a list of texts, one text, or an object from language code to either),
// `release_date` (text) and `download_url` (an http or https address). `lang` picks the notes
// of an object, falling back to "en" and then to the first language given.
std::expected<std::optional<nlohmann::ordered_json>, std::string> read_update_info(
    const std::filesystem::path& manifest, std::string_view lang);

// An open regular file and its size; the descriptor is closed by the destructor.
class OpenFile {
 public:
  OpenFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();
  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }

 private:
  int fd_;
  std::uint64_t size_;
};

enum class FileProblem { absent, unusable };

struct FileError {
  FileProblem problem;
  std::string detail;
};

// Opens path for reading if it names a regular file (links followed).
std::expected<std::unique_ptr<OpenFile>, FileError> open_regular_file(const std::filesystem::path& path);

}  // namespace tovrin::service
