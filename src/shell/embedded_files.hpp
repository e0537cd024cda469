#pragma once
// The front end's build output, stored brotli-compressed inside the program.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

struct EmbeddedEntry {
  std::string_view path;              // "/" + path below dist, forward slashes
  std::span<const std::byte> packed;  // brotli stream
};

// The generated table (embedded_files.cpp in the build folder).
const std::span<const EmbeddedEntry> embedded_front_end_entries();

// Read-only map from request path to compressed bytes. Every look-up decompresses anew.
class EmbeddedFileTable {
 public:
  explicit EmbeddedFileTable(std::span<const EmbeddedEntry> entries) : entries_(entries) {}

  // The decompressed bytes of the entry with exactly this path; nothing when there is no such
  // entry or its stream does not decompress.
  std::optional<std::string> get(std::string_view path) const;

  // The entry to serve for a request path: the exact path, then path + ".html", then
  // path + "/index.html", else the start page "/index.html". Gives the path that was served.
  std::optional<std::string> resolve(std::string_view path, std::string* served_path = nullptr) const;

  struct File {
    std::string path;
    std::string bytes;
  };
  std::vector<File> list() const;

 private:
  std::span<const EmbeddedEntry> entries_;
};

// Media type by file extension, for serving.
std::string_view media_type_for(std::string_view path);

}  // namespace tovrin
