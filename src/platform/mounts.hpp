#pragma once
// The mounted local disks offered as roots of the folder tree: block-device file systems on
// fixed and removable drives, with their volume labels. Network, optical, RAM-disk, loop-image
// and pseudo file systems are left out.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::platform {

struct MountedDisk {
  std::string mount_path;   // ends with "/"
  std::string volume_name;  // empty when the volume has no label
};

// One line of the kernel's mount table (/proc/self/mountinfo), escapes decoded.
struct MountRecord {
  std::string source;       // the mounted device, e.g. /dev/sda1
  std::string mount_point;  // e.g. /media/card
  std::string fs_type;      // e.g. ext4, vfat
};

// What has to be asked of the running system about a mount; tests hand in their own.
struct MountProbe {
  std::function<bool(const std::string& source)> is_block_device;
  std::function<bool(const std::string& mount_point)> volume_readable;
  std::function<std::string(const std::string& source)> volume_name;
};

std::vector<MountRecord> parse_mount_table(std::string_view mountinfo);

// The disks among `mounts`, one element per mount path, grouped by volume in the order the
// volumes first appear and, within a volume, in the order of its mount paths.
std::vector<MountedDisk> select_mounted_disks(const std::vector<MountRecord>& mounts, const MountProbe& probe);

// The labels of /dev/disk/by-label, keyed by the device each label names ("\x20" escapes decoded).
std::vector<std::pair<std::string, std::string>> read_volume_labels(const std::string& by_label_folder);

// The running system's disks.
std::vector<MountedDisk> list_mounted_disks();

}  // namespace tovrin::platform
