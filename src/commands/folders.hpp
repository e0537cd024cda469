#pragma once
// The roots and folders of the folder tree, and the name order that every catalogue listing uses.

#include "platform/mounts.hpp"

#include <expected>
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

void write_drive_entry_json(std::string& out, const DriveEntry& entry);
void write_folder_entry_json(std::string& out, const FolderEntry& entry);
std::string drive_entries_json(const std::vector<DriveEntry>& entries);
std::string folder_entries_json(const std::vector<FolderEntry>& entries);

// True when a sorts before b: full Unicode lower-case forms compared byte by byte in UTF-8
// (code-point order), a prefix before the longer text. Equal lower-case forms are equal.
bool compare_names_ci(std::string_view a, std::string_view b);

// Stable: entries whose names compare equal keep their order.
void sort_folder_entries_by_name(std::vector<FolderEntry>& entries);

// `folder` and `name` joined by "/", without doubling a "/" that ends `folder`.
std::string join_listing_path(std::string_view folder, std::string_view name);

// The drive entries for the disks `list_mounted_disks` gave; "/" when there are none.
std::vector<DriveEntry> drives_from_disks(const std::vector<platform::MountedDisk>& disks);
std::vector<DriveEntry> get_drives();

inline constexpr std::string_view NOT_A_DIRECTORY_ERROR = "Path does not exist or is not a directory";

// The subfolders of `path` whose names begin with neither "." nor "$", sorted by name.
std::expected<std::vector<FolderEntry>, std::string> get_subfolders(const std::string& path);

}  // namespace tovrin::commands
