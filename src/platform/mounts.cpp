/*
 * Finds the mounted disk volumes with their mount paths and labels. list_mounted_disks reads
 * /proc/self/mountinfo, parse_mount_table turns each line into a source, mount point and
 * file-system type, sources are resolved to kernel device names, and select_mounted_disks keeps
 * block devices through a MountProbe whose checks use stat and statvfs and whose names come from
 * /dev/disk/by-label.
 */
#include "platform/mounts.hpp"

#include "platform/file_reader.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>

namespace tovrin::platform {
namespace {

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// The kernel writes space, tab, newline and backslash in mount fields as \ooo.
std::string decode_octal_escapes(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Only a backslash followed by three octal digits is decoded: "/mnt/my\040disk" becomes
    // "/mnt/my disk"; any other backslash is kept.
    if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) && is_octal(field[i + 2]) &&
        is_octal(field[i + 3])) {
      out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// udev writes unsafe bytes of a label link name as \xNN.
std::string decode_hex_escapes(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // "My\x20Disk" becomes "My Disk"; a backslash not followed by x and two hex digits is kept.
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hex_value(name[i + 2]) >= 0 &&
        hex_value(name[i + 3]) >= 0) {
      out += static_cast<char>(hex_value(name[i + 2]) * 16 + hex_value(name[i + 3]));
      i += 3;
    } else {
      out += name[i];
    }
  }
  return out;
}

// Runs of spaces count as one separator, so no empty field is made.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// Kernel device names of drives that are not fixed or removable disks: loop images, RAM
// disks, compressed RAM, optical drives and network block devices.
bool is_excluded_device(std::string_view source) {
  // rfind answers npos when there is no slash and npos + 1 is 0, so the whole source is the name.
  // A prefix must be followed by a digit: "loop0" and "sr0" are excluded, "ramdisk" is not.
  const std::string_view name = source.substr(source.rfind('/') + 1);
  for (std::string_view prefix : {"loop", "ram", "zram", "sr", "nbd"}) {
    if (name.size() > prefix.size() && name.starts_with(prefix) && name[prefix.size()] >= '0' &&
        name[prefix.size()] <= '9') {
      return true;
    }
  }
  return false;
}

bool is_excluded_file_system(std::string_view type) {
  return type == "iso9660" || type == "udf" || type == "fuse" || type.starts_with("fuse.");
}

std::string canonical_or_same(const std::string& path) {
  char resolved[PATH_MAX];
  // A path that cannot be resolved, such as one that no longer exists, is kept as given.
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

}  // namespace

std::vector<MountRecord> parse_mount_table(std::string_view mountinfo) {
  std::vector<MountRecord> records;
  std::size_t start = 0;
  while (start < mountinfo.size()) {
    std::size_t end = mountinfo.find('\n', start);
    if (end == std::string_view::npos) end = mountinfo.size();
    const std::vector<std::string_view> fields = split_fields(mountinfo.substr(start, end - start));
    // One past the newline; after a last line without a newline this passes the end and stops the
    // loop.
    start = end + 1;
    // id parent major:minor root mount-point options [optional…] - type source super-options
    const auto separator = std::find(fields.begin() + std::min<std::size_t>(fields.size(), 6), fields.end(), "-");
    // Lines with fewer than six fields, no "-" or fewer than two fields after it are skipped. For
    // "29 1 8:1 / / rw shared:1 - ext4 /dev/sda1 rw" the record gets source "/dev/sda1", mount
    // point "/" and type "ext4".
    if (fields.size() < 6 || separator == fields.end() || fields.end() - separator < 3) continue;
    records.push_back({decode_octal_escapes(*(separator + 2)), decode_octal_escapes(fields[4]),
                       decode_octal_escapes(*(separator + 1))});
  }
  return records;
}

std::vector<MountedDisk> select_mounted_disks(const std::vector<MountRecord>& mounts, const MountProbe& probe) {
  // A volume mounted at several points keeps its paths together, and volumes come in the order
  // they first appear in the table.
  std::vector<std::string> volumes;  // sources in order of first appearance
  std::vector<std::vector<MountedDisk>> paths_of_volume;
  for (const MountRecord& mount : mounts) {
    if (!mount.source.starts_with("/dev/") || is_excluded_device(mount.source) ||
        is_excluded_file_system(mount.fs_type)) {
      continue;
    }
    if (!probe.is_block_device(mount.source) || !probe.volume_readable(mount.mount_point)) continue;
    auto volume = std::find(volumes.begin(), volumes.end(), mount.source);
    if (volume == volumes.end()) {
      volumes.push_back(mount.source);
      paths_of_volume.emplace_back();
      volume = volumes.end() - 1;
    }
    std::string path = mount.mount_point;
    // Every mount point ends in a slash; "/" stays "/".
    if (!path.ends_with('/')) path += '/';
    paths_of_volume[static_cast<std::size_t>(volume - volumes.begin())].push_back(
        {std::move(path), probe.volume_name(mount.source)});
  }
  std::vector<MountedDisk> disks;
  for (auto& paths : paths_of_volume) {
    for (auto& disk : paths) disks.push_back(std::move(disk));
  }
  return disks;
}

std::vector<std::pair<std::string, std::string>> read_volume_labels(const std::string& by_label_folder) {
  std::vector<std::pair<std::string, std::string>> labels;
  std::error_code error;
  // A missing or unreadable folder, or an error part of the way, ends the listing with what was
  // read so far.
  for (std::filesystem::directory_iterator it(by_label_folder, error), end; !error && it != end; it.increment(error)) {
    const std::string link = it->path().string();
    // The link is resolved to the device it names, so it compares with the resolved mount sources.
    labels.emplace_back(canonical_or_same(link), decode_hex_escapes(it->path().filename().string()));
  }
  return labels;
}

std::vector<MountedDisk> list_mounted_disks() {
  // A table that cannot be read gives an empty text and so no disks.
  std::vector<MountRecord> mounts = parse_mount_table(read_whole_file("/proc/self/mountinfo").value_or(""));
  // /dev/mapper/… and /dev/disk/by-… names lead to the kernel's own device name.
  for (MountRecord& mount : mounts) {
    if (mount.source.starts_with("/dev/")) mount.source = canonical_or_same(mount.source);
  }
  const auto labels = read_volume_labels("/dev/disk/by-label");
  const MountProbe probe{
      .is_block_device =
          [](const std::string& source) {
            struct stat info {};
            return ::stat(source.c_str(), &info) == 0 && S_ISBLK(info.st_mode);
          },
      .volume_readable =
          [](const std::string& mount_point) {
            struct stat info {};
            struct statvfs volume {};
            return ::stat(mount_point.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
                   ::statvfs(mount_point.c_str(), &volume) == 0;
          },
      .volume_name =
          [&labels](const std::string& source) {
            for (const auto& [device, label] : labels) {
              // A device without a label gets an empty name.
              if (device == source) return label;
            }
            return std::string();
          },
  };
  return select_mounted_disks(mounts, probe);
}

}  // namespace tovrin::platform
