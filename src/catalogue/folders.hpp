#pragma once
// The roots and folders of the folder tree, and the name order that every catalogue listing uses.

#include "platform/mounts.hpp"
#include "platform/unicode_text.hpp"

#include "platform/json_writer.hpp"

#include <algorithm>
#include <expected>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::commands {

struct DriveEntry {
  std::string label;  // mount path, then " (volume name)" when the volume has one
  std::string path;   // mount path, ending in "/"
};

struct FolderEntry {
  std::string name;  // lossy text
  std::string path;  // lossy text
  bool has_children = false;
};

// {"label", "path"} and {"name", "path", "has_children"}, in this order.
void write_json(platform::JsonWriter& json, const DriveEntry& entry);
void write_json(platform::JsonWriter& json, const FolderEntry& entry);

// True when a sorts before b: full Unicode lower-case forms compared byte by byte in UTF-8
// (code-point order), a prefix before the longer text. Equal lower-case forms are equal.
bool compare_names_ci(std::string_view a, std::string_view b);

// Stable sort in compare_names_ci order of the names `name_of` gives; each lower-case form is
// computed once instead of once per comparison.
template <class Item, class NameOf>
void stable_sort_by_name_ci(std::vector<Item>& items, NameOf name_of) {
  std::vector<std::string> keys;
  keys.reserve(items.size());
  for (const Item& item : items) keys.push_back(text::to_lower(name_of(item)));
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return keys[x] < keys[y]; });
  std::vector<Item> sorted;
  sorted.reserve(items.size());
  for (std::size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

// Stable: entries whose names compare equal keep their order.
void sort_folder_entries_by_name(std::vector<FolderEntry>& entries);

// The drive entries for the disks `list_mounted_disks` gave; "/" when there are none.
std::vector<DriveEntry> drives_from_disks(const std::vector<platform::MountedDisk>& disks);
std::vector<DriveEntry> get_drives();

inline constexpr std::string_view NOT_A_DIRECTORY_ERROR = "Path does not exist or is not a directory";

// The subfolders of `path` whose names begin with neither "." nor "$", sorted by name.
std::expected<std::vector<FolderEntry>, std::string> get_subfolders(const std::string& path);

}  // namespace tovrin::commands
