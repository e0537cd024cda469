/*
 * Lists one folder's asset files and turns each into a record. list_asset_files reads the folder
 * once into a map keyed by lossy stem and lower-case extension, storing each file's shown path,
 * on-disk path and current address. build_record reads each entry's label and existing metadata,
 * and for EPS or AI looks up a raster sibling in that same map. get_folder_assets then sorts the
 * records by file name, since the map gives no order.
 */
#include "catalogue/folder_assets.hpp"

#include "catalogue/asset_address.hpp"
#include "catalogue/existing_metadata.hpp"
#include "catalogue/folders.hpp"
#include "platform/name_lookup.hpp"
#include "platform/paths.hpp"
#include "platform/unicode_text.hpp"
#include "catalogue/vector_version.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <system_error>
#include <unordered_map>

namespace tovrin::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 6> ASSET_EXTENSIONS{"jpg", "jpeg", "png", "webp", "eps", "ai"};
// find_raster_sibling searches in this order, so a vector with both a.jpg and a.jpeg pairs with
// a.jpg.
constexpr std::array<std::string_view, 3> SIBLING_EXTENSIONS{"jpg", "jpeg", "png"};

// Names differing only in the extension's case share a key. The stem keeps its case, so a.JPG and
// A.jpg stay two records.
struct AssetKey {
  std::string stem;       // lossy, case kept
  std::string extension;  // lossy, lower case
  bool operator==(const AssetKey&) const = default;
};

struct AssetKeyHash {
  std::size_t operator()(const AssetKey& key) const {
    const std::size_t h = std::hash<std::string>{}(key.stem);
    // Combines both hashes so that keys equal under operator== always hash alike, while the stem's
    // hash is folded into the extension's rather than only XORed with it.
    return h ^ (std::hash<std::string>{}(key.extension) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

struct ListedFile {
  std::string path;      // lossy text, as the record shows it
  std::string raw_path;  // the bytes the file system knows it by
  std::string address;   // where the page shows it, for the state it was listed in
};

using ListingMap = std::unordered_map<AssetKey, ListedFile, AssetKeyHash>;

bool is_vector_extension(std::string_view extension) { return extension == "eps" || extension == "ai"; }

// Answers a pointer into the map, valid while the listing lives, or null when no sibling of the
// same stem (case kept) was listed.
const ListedFile* find_raster_sibling(const ListingMap& listing, const std::string& stem) {
  for (std::string_view extension : SIBLING_EXTENSIONS) {
    const auto found = listing.find(AssetKey{stem, std::string(extension)});
    if (found != listing.end()) return &found->second;
  }
  return nullptr;
}

// The file's address with its size and modification time as they are now (links followed).
std::string listed_address(const std::string& path, const std::string& raw_path) {
  struct stat status {};
  // A file that cannot be stat'ed still gets an address, with 0-0 as its query.
  if (::stat(raw_path.c_str(), &status) != 0) return asset_address(path, 0, 0);
  // 1 s and 500 ns give 1000000500.
  const std::int64_t modified_ns = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
  return asset_address(path, static_cast<std::uint64_t>(status.st_size), modified_ns);
}

ListingMap list_asset_files(const std::string& page_folder_path) {
  ListingMap listing;
  // The page's lossy text of a folder name that is not valid UTF-8 stands for the real folder.
  const std::string folder_path = platform::path_on_disk(page_folder_path);
  std::error_code error;
  // A path holding NUL, or one that is no folder, gives the empty listing.
  if (platform::holds_nul(folder_path) || !fs::is_directory(folder_path, error)) return listing;
  for (fs::directory_iterator it(folder_path, error), end; !error && it != end; it.increment(error)) {
    std::error_code kind_error;
    if (!it->is_regular_file(kind_error)) continue;  // links followed; folders never count
    const std::string name = text::lossy_utf8(it->path().filename().native());
    std::string_view stem, raw_extension;
    if (!text::split_extension(name, stem, raw_extension)) continue;
    std::string extension = text::to_lower(raw_extension);
    if (std::find(ASSET_EXTENSIONS.begin(), ASSET_EXTENSIONS.end(), extension) == ASSET_EXTENSIONS.end()) continue;
    // Built from the native name bytes, not the lossy name, so a file whose name is not valid
    // UTF-8 can still be opened.
    std::string raw_path = platform::join_path(folder_path, it->path().filename().native());
    std::string path = text::lossy_utf8(raw_path);
    std::string address = listed_address(path, raw_path);
    // A later file whose name differs only in the extension's case replaces the earlier one.
    listing.insert_or_assign(AssetKey{std::string(stem), std::move(extension)},
                             ListedFile{std::move(path), std::move(raw_path), std::move(address)});
  }
  return listing;
}

AssetFileRecord build_record(const ListingMap& listing, const AssetKey& key, const ListedFile& file) {
  AssetFileRecord record;
  // Both are rebuilt from the key: photo.JPG gives id photo_jpg and file_name photo.jpg.
  record.id = key.stem + "_" + key.extension;
  record.file_name = key.stem + "." + key.extension;
  record.file_path = file.path;
  record.extension = key.extension;
  const ListedFile* pair = &file;
  // A vector's label comes from its content and its pair is a raster sibling or none. A raster
  // file pairs with itself and is labelled by its extension, so jpeg gives JPEG.
  if (is_vector_extension(key.extension)) {
    record.version_label = parse_vector_version(file.raw_path);
    pair = find_raster_sibling(listing, key.stem);
  } else {
    record.version_label = text::to_upper(key.extension);
  }
  if (pair) {
    record.pair_path = pair->path;
    record.preview_url = pair->address;
  }
  // Metadata is read from the file itself, for a vector too, never from its sibling.
  ExistingMetadata metadata = read_existing_metadata(file.raw_path);
  record.title_en = std::move(metadata.title);
  record.desc_en = std::move(metadata.description);
  record.keywords_en = std::move(metadata.keywords);
  return record;
}

}  // namespace

void write_json(platform::JsonWriter& json, const AssetFileRecord& record) {
  json.begin_object();
  member(json, "id", record.id);
  member(json, "file_name", record.file_name);
  member(json, "file_path", record.file_path);
  member(json, "extension", record.extension);
  member(json, "version_label", record.version_label);
  member(json, "preview_url", record.preview_url);
  member(json, "pair_path", record.pair_path);
  member(json, "title_en", record.title_en);
  member(json, "desc_en", record.desc_en);
  member(json, "keywords_en", record.keywords_en);
  json.end_object();
}

void sort_assets_by_file_name(std::vector<AssetFileRecord>& records) {
  stable_sort_by_name_ci(records, [](const AssetFileRecord& record) -> const std::string& { return record.file_name; });
}

std::vector<AssetFileRecord> get_folder_assets(const std::string& folder_path) {
  const ListingMap listing = list_asset_files(folder_path);
  std::vector<AssetFileRecord> records;
  records.reserve(listing.size());
  // The map's iteration order is unspecified; the sort that follows sets the answer's order.
  for (const auto& [key, file] : listing) records.push_back(build_record(listing, key, file));
  sort_assets_by_file_name(records);
  return records;
}

}  // namespace tovrin::commands
