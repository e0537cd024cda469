#include "catalogue/folders.hpp"

#include "platform/name_lookup.hpp"
#include "platform/paths.hpp"
#include "platform/unicode_text.hpp"

#include <filesystem>
#include <system_error>

namespace tovrin::commands {
namespace {

namespace fs = std::filesystem;

bool is_directory_following_links(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// True when the folder holds a folder; a folder that cannot be listed holds none.
bool has_subfolder(const fs::path& folder) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code kind_error;
    if (it->is_directory(kind_error)) return true;
  }
  return false;
}

}  // namespace

void write_json(platform::JsonWriter& json, const DriveEntry& entry) {
  json.begin_object();
  member(json, "label", entry.label);
  member(json, "path", entry.path);
  json.end_object();
}

void write_json(platform::JsonWriter& json, const FolderEntry& entry) {
  json.begin_object();
  member(json, "name", entry.name);
  member(json, "path", entry.path);
  member(json, "has_children", entry.has_children);
  json.end_object();
}

bool compare_names_ci(std::string_view a, std::string_view b) {
  return std::string_view(text::to_lower(a)) < std::string_view(text::to_lower(b));
}

void sort_folder_entries_by_name(std::vector<FolderEntry>& entries) {
  stable_sort_by_name_ci(entries, [](const FolderEntry& entry) -> const std::string& { return entry.name; });
}

std::vector<DriveEntry> drives_from_disks(const std::vector<platform::MountedDisk>& disks) {
  std::vector<DriveEntry> drives;
  for (const platform::MountedDisk& disk : disks) {
    const std::string path = text::lossy_utf8(disk.mount_path);
    const std::string name = text::lossy_utf8(disk.volume_name);
    drives.push_back({name.empty() ? path : path + " (" + name + ")", path});
  }
  // Linux always has its root; there is no second drive letter to probe.
  if (drives.empty()) drives.push_back({"/", "/"});
  return drives;
}

std::vector<DriveEntry> get_drives() { return drives_from_disks(platform::list_mounted_disks()); }

std::expected<std::vector<FolderEntry>, std::string> get_subfolders(const std::string& page_path) {
  // A folder whose name is not valid UTF-8 comes back from the page in the lossy form it was
  // listed under; its children are listed from the real folder, in that form again.
  const std::string path = platform::path_on_disk(page_path);
  if (platform::holds_nul(path) || !is_directory_following_links(path))
    return std::unexpected(std::string(NOT_A_DIRECTORY_ERROR));

  std::vector<FolderEntry> entries;
  std::error_code error;
  for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
    std::error_code kind_error;
    if (!it->is_directory(kind_error)) continue;
    std::string name = text::lossy_utf8(it->path().filename().native());
    if (name.starts_with('.') || name.starts_with('$')) continue;
    const std::string full_path = platform::join_path(path, it->path().filename().native());
    entries.push_back({std::move(name), text::lossy_utf8(full_path), has_subfolder(full_path)});
  }
  sort_folder_entries_by_name(entries);
  return entries;
}

}  // namespace tovrin::commands
