#pragma once
// Card-sized previews for the asset scheme. A grid card shows its picture at about 130 × 110
// pixels, so a camera photo served as it is costs the page a full decode (6000 × 4000 × 4 bytes,
// 96 MB, for each card on screen). A raster larger than a card needs is answered instead with a
// preview whose long side is PREVIEW_LONG_SIDE, made by the decoder at a reduced scale where it
// can (JPEG, WebP) and kept in a small cache; anything else is answered with the file itself.
// Nothing here touches the window: the shell calls open_asset on a worker thread.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/file_reader.hpp"

namespace tovrin::commands {

inline constexpr int PREVIEW_LONG_SIDE = 480;
// The most a raster small enough in pixels may take on disk and still be served as it is: a
// card-sized picture with room for its metadata and colour profile.
inline constexpr std::uint64_t PREVIEW_FILE_ITSELF_BYTES = 4ull * 1024 * 1024;
// About 300 previews of photos; the page keeps its own copies of what it shows.
inline constexpr std::size_t PREVIEW_CACHE_BYTES = 32u * 1024 * 1024;
inline constexpr std::size_t PREVIEW_CACHE_ENTRIES = 512;

class DecodeBudget;

struct PreviewLimits {
  int long_side = PREVIEW_LONG_SIDE;
  std::uint64_t file_itself_bytes = PREVIEW_FILE_ITSELF_BYTES;
  DecodeBudget* budget = nullptr;  // the decodes' turns; the process's budget when null
};

// An encoded preview: JPEG for an opaque image, WebP (with its alpha) for one with transparency.
struct Preview {
  std::string bytes;
  std::string media_type;
  int width = 0;
  int height = 0;
};

// The previews made last, one per file path, each valid while the file keeps the size and the
// modification time it had when its preview was made. The least recently used go first once
// either bound is passed. Safe to use from several threads.
class PreviewCache {
 public:
  explicit PreviewCache(std::size_t max_bytes = PREVIEW_CACHE_BYTES, std::size_t max_entries = PREVIEW_CACHE_ENTRIES)
      : max_bytes_(max_bytes), max_entries_(max_entries) {}
  PreviewCache(const PreviewCache&) = delete;
  PreviewCache& operator=(const PreviewCache&) = delete;

  struct Key {
    std::string path;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
  };
  // The preview kept for `key.path` if it was made from a file of the same size and time.
  std::shared_ptr<const Preview> find(const Key& key);
  void keep(const Key& key, std::shared_ptr<const Preview> preview);
  std::size_t bytes() const;

 private:
  struct Entry {
    Key key;
    std::shared_ptr<const Preview> preview;
  };
  void drop(std::list<Entry>::iterator entry);

  mutable std::mutex lock_;
  std::size_t max_bytes_;
  std::size_t max_entries_;
  std::size_t bytes_ = 0;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> by_path_;
};

enum class AssetFailure {
  not_found,      // no such file, or not a regular file (a folder, a named pipe, a device)
  unreadable,     // the file exists but cannot be opened
  not_decodable,  // a raster whose header or pixels the decoder its extension names refuses
  too_large,      // a raster the decode policy refuses
};

// What the asset scheme answers for one path: the file itself (an open descriptor at its start,
// with its size), or a preview standing in for it.
struct AssetAnswer {
  std::string path;  // on disk
  platform::FileDescriptor file;
  std::uint64_t size = 0;
  std::shared_ptr<const Preview> preview;
};

// The answer for the absolute path the page asked for (percent-decoding done; a lossy name is
// resolved to the file it stands for). What the path names is looked at first and opened only
// when it is a regular file (a named pipe or a device never sees an open); it is opened once,
// without waiting, checked again on the descriptor, and only that descriptor is read. A JPEG,
// PNG or WebP file (by its lower-cased extension) whose long side is above `limits.long_side`,
// or whose file is larger than `limits.file_itself_bytes`, gets a preview, decoded with the
// decoder its extension names; other files, and rasters small enough, are answered as they are.
std::expected<AssetAnswer, AssetFailure> open_asset(std::string_view page_path, PreviewCache& cache,
                                                    const PreviewLimits& limits = {});

}  // namespace tovrin::commands
