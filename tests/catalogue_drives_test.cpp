// Drive roots from the kernel's mount table, through a fake table and fake system probes.

#include "catalogue_fixtures.hpp"
#include "command_call.hpp"
#include "catalogue/folders.hpp"
#include "platform/mounts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <set>

namespace {

using namespace tovrin::platform;
using tovrin::commands::DriveEntry;
using tovrin::commands::drives_from_disks;

// The system as the fake table describes it: which sources are block devices, which mount
// points answer a volume query, and the labels.
struct FakeSystem {
  // Sources named here report as not block devices and every other source counts as one, so an
  // empty set lets all sources through.
  std::set<std::string> not_block_devices;
  // Mount points named here fail the volume query; all other mount points answer it.
  std::set<std::string> unreadable_mount_points;
  // Maps a source such as "/dev/sdb1" to its label; a source missing from the map gets an empty
  // name.
  std::map<std::string, std::string> labels;

  // The lambdas capture this, so the probe reads the sets when it is called and must not outlive
  // the FakeSystem that made it.
  MountProbe probe() const {
    return {
        .is_block_device = [this](const std::string& s) { return !not_block_devices.contains(s); },
        .volume_readable = [this](const std::string& m) { return !unreadable_mount_points.contains(m); },
        .volume_name =
            [this](const std::string& s) {
              // An unknown source and a source mapped to "" give the same empty name, which shows
              // as no label in the drive list, as with /dev/sda1 below.
              const auto found = labels.find(s);
              return found == labels.end() ? std::string() : found->second;
            },
    };
  }
};

// Runs every stage on the given text: parse the table, keep the mounted disks the probe accepts,
// turn them into drive entries and render JSON text, so tests can compare exact output.
std::string drives_json(std::string_view mountinfo, const FakeSystem& system) {
  return tovrin::platform::to_json_text(drives_from_disks(select_mounted_disks(parse_mount_table(mountinfo), system.probe())));
}

// The expected result in LocalDisksWithLabelsInVolumeOrder keeps only the mounts of sda2, sda1,
// sdb1 and sdc1; the pseudo filesystems, network and FUSE mounts, the optical, loop, ram, nbd and
// zram devices, and the garbage line are all left out.
const std::string DESKTOP_TABLE =
    "22 1 0:21 / /sys rw,nosuid - sysfs sysfs rw\n"
    "23 1 0:5 / /proc rw - proc proc rw\n"
    "24 1 0:6 / /dev rw - devtmpfs udev rw,size=8k\n"
    "27 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro\n"
    "28 27 0:27 / /run rw - tmpfs tmpfs rw\n"
    "29 27 8:1 / /boot/efi rw shared:3 - vfat /dev/sda1 rw,fmask=0077\n"
    "40 27 8:17 / /media/user/My\\040Card rw,nosuid shared:9 master:2 - exfat /dev/sdb1 rw\n"
    "41 27 11:0 / /media/user/DVD ro - iso9660 /dev/sr0 ro\n"
    "42 27 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
    "43 27 0:50 / /mnt/nas rw - nfs4 nas:/export rw\n"
    "44 27 0:51 / /mnt/share rw - cifs //server/share rw\n"
    "45 27 1:0 / /mnt/ram rw - ext2 /dev/ram0 rw\n"
    "46 27 0:52 / /mnt/ssh rw - fuse.sshfs user@host:/ rw\n"
    "47 27 8:2 /home/user/photos /srv/photos rw shared:1 - ext4 /dev/sda2 rw\n"
    "48 27 43:0 / /mnt/nbd rw - ext4 /dev/nbd0 rw\n"
    "49 27 8:33 / /media/user/NTFS rw - fuseblk /dev/sdc1 rw\n"
    "50 27 252:0 / /mnt/zram rw - ext4 /dev/zram0 rw\n"
    "garbage line\n";

TEST(MountTable, ParsesFieldsAndDecodesEscapes) {
  // "\040" decodes to a space and "\134" to a backslash; the middle line has too few fields before
  // " - " and is dropped.
  const auto records = parse_mount_table(
      "36 35 98:0 /mnt1 /mnt/with\\040space\\134slash rw,noatime master:1 shared:2 - ext3 /dev/root rw\n"
      "short line - x\n"
      "37 35 98:0 / /plain rw - ext4 /dev/vdb rw");
  // The short line is skipped rather than ending the parse, so the third line still becomes record
  // 1.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].mount_point, "/mnt/with space\\slash");
  EXPECT_EQ(records[0].fs_type, "ext3");
  EXPECT_EQ(records[0].source, "/dev/root");
  EXPECT_EQ(records[1].mount_point, "/plain");
}

TEST(Drives, LocalDisksWithLabelsInVolumeOrder) {
  FakeSystem system;
  // The empty label of sda1 makes "/boot/efi/" carry no parenthesised name, while a non-empty
  // label is appended as " (label)".
  system.labels = {{"/dev/sdb1", "Data"}, {"/dev/sda1", ""}, {"/dev/sdc1", "Windows"}};
  // Comparing parsed JSON ignores spacing and key order but still checks the array order.
  const auto json = nlohmann::json::parse(drives_json(DESKTOP_TABLE, system));
  // sda2 is mounted at / and again at /srv/photos: both entries, kept together as one volume.
  EXPECT_EQ(json, nlohmann::json::parse(R"j([
      {"label": "/", "path": "/"},
      {"label": "/srv/photos/", "path": "/srv/photos/"},
      {"label": "/boot/efi/", "path": "/boot/efi/"},
      {"label": "/media/user/My Card/ (Data)", "path": "/media/user/My Card/"},
      {"label": "/media/user/NTFS/ (Windows)", "path": "/media/user/NTFS/"}])j"));
}

// The second mount point already ends in '/' and the expected path has only one, so a trailing
// slash is not doubled; both entries carry "Photos" because the label belongs to the source.
TEST(Drives, MembersInOrderAndVolumeAtTwoMountPointsSharesItsName) {
  FakeSystem system;
  system.labels = {{"/dev/sdd1", "Photos"}};
  const std::string table =
      "1 0 8:49 / /media/e rw - ext4 /dev/sdd1 rw\n"
      "2 0 8:49 / /mnt/photos/ rw - ext4 /dev/sdd1 rw\n";
  // Raw text is compared, so member order (label, then path) and the absence of spaces are part of
  // what is checked.
  EXPECT_EQ(drives_json(table, system),
            R"j([{"label":"/media/e/ (Photos)","path":"/media/e/"},)j"
            R"j({"label":"/mnt/photos/ (Photos)","path":"/mnt/photos/"}])j");
}

TEST(Drives, UnreadableVolumesAndNonBlockSourcesAreLeftOut) {
  FakeSystem system;
  // /dev/sde1 counts as a block device, but its mount point fails the volume query.
  system.unreadable_mount_points = {"/media/reader"};
  system.not_block_devices = {"/dev/fuse"};
  const std::string table =
      "1 0 8:0 / /media/reader rw - vfat /dev/sde1 rw\n"
      "2 0 0:9 / /mnt/fuse rw - fuseblk /dev/fuse rw\n";
  // With both mounts gone, nothing is left, and the result is the same root fallback as for an
  // empty table.
  EXPECT_EQ(drives_json(table, system), R"j([{"label":"/","path":"/"}])j");
}

TEST(Drives, NothingMountedFallsBackToTheRoot) {
  EXPECT_EQ(drives_json("", FakeSystem{}), R"j([{"label":"/","path":"/"}])j");
  // proc and tmpfs mounts alone give no drive either, so the root entry is still the only answer.
  EXPECT_EQ(drives_json("23 1 0:5 / /proc rw - proc proc rw\n28 27 0:27 / /run rw - tmpfs tmpfs rw\n", FakeSystem{}),
            R"j([{"label":"/","path":"/"}])j");
}

TEST(Drives, InvalidUtf8InNamesBecomesReplacementCharacters) {
  // drives_from_disks takes (path, name) pairs directly; the lone 0xFF and the unfinished two-byte
  // lead 0xC3 each become U+FFFD (EF BF BD).
  const std::vector<DriveEntry> drives = drives_from_disks({{"/media/\xFFx/", "Lab\xC3"}});
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0].path, "/media/\xEF\xBF\xBDx/");
  // The label is the cleaned path followed by the cleaned name in parentheses.
  EXPECT_EQ(drives[0].label, "/media/\xEF\xBF\xBDx/ (Lab\xEF\xBF\xBD)");
}

TEST(Drives, VolumeLabelsFromLabelLinks) {
  catalogue_fixtures::ScratchFolder folder;
  std::filesystem::create_directories(folder / "dev");
  std::filesystem::create_directories(folder / "by-label");
  catalogue_fixtures::write_file(folder / "dev" / "sdb1", "");
  // The link name holds the escape "\x20", which read_volume_labels must turn into a space.
  std::filesystem::create_symlink("../dev/sdb1", folder / "by-label" / "My\\x20Card");
  const auto labels = read_volume_labels((folder / "by-label").string());
  ASSERT_EQ(labels.size(), 1u);
  // The first member is the link's resolved target, so the expected value is the canonical path of
  // the device file.
  EXPECT_EQ(labels[0].first, std::filesystem::canonical(folder / "dev" / "sdb1").string());
  EXPECT_EQ(labels[0].second, "My Card");
  // A missing folder gives an empty list rather than an error.
  EXPECT_TRUE(read_volume_labels((folder / "missing").string()).empty());
}

TEST(Drives, RunningSystemGivesRootsEndingInSlash) {
  // Runs on the host system through the command call, so only properties that hold on any machine
  // are checked: a non-empty array, each path ending in '/', each label starting with its path,
  // and each path a directory.
  const auto json = nlohmann::json::parse(tovrin::testing_support::call_command("get_drives", nlohmann::json::object()).value());
  ASSERT_TRUE(json.is_array());
  ASSERT_FALSE(json.empty());
  for (const auto& drive : json) {
    const std::string path = drive.at("path");
    EXPECT_TRUE(path.ends_with('/')) << path;
    EXPECT_TRUE(std::string(drive.at("label")).starts_with(path));
    EXPECT_TRUE(std::filesystem::is_directory(path)) << path;
  }
}

}  // namespace
