// Renaming in a folder that ignores letter case: an exFAT image mounted through FUSE on a loop
// device, as a USB stick is. There a group renamed to its own name in another letter case finds
// its files already "at" the new names, and two names that differ only in case are one name.
// exFAT through FUSE also gives each spelling of a name an inode of its own and has no hard
// links. Mounting needs root, /dev/fuse, a free loop device and the exFAT tools; without them
// the test is skipped.

#include "embedding/rename_csv.hpp"
#include "embedding_test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace tovrin::commands {
namespace {

using testing_support::read_file;
using testing_support::ScratchFolder;
using testing_support::write_file;
namespace fs = std::filesystem;

// The command's standard output with the last line break cut, or none when it failed.
std::optional<std::string> output_of(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string output;
  char buffer[256];
  while (const size_t read = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, read);
  if (::pclose(pipe) != 0) return std::nullopt;
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

class ExfatMount {
 public:
  explicit ExfatMount(const fs::path& scratch) : image_(scratch / "stick.img"), mount_point_(scratch / "stick") {
    fs::create_directory(mount_point_);
    if (::geteuid() != 0) {
      why_not_ = "not root";
      return;
    }
    if (!output_of("truncate -s 16M '" + image_.string() + "' && mkfs.exfat '" + image_.string() + "'")) {
      why_not_ = "no exFAT image could be made (mkfs.exfat)";
      return;
    }
    const auto device = output_of("losetup -f --show '" + image_.string() + "'");
    if (!device || device->empty()) {
      why_not_ = "no loop device";
      return;
    }
    device_ = *device;
    if (!output_of("mount.exfat-fuse '" + device_ + "' '" + mount_point_.string() + "'")) {
      why_not_ = "mount.exfat-fuse failed";
      return;
    }
    mounted_ = true;
  }
  ~ExfatMount() {
    if (mounted_) output_of("umount '" + mount_point_.string() + "'");
    if (!device_.empty()) output_of("losetup -d '" + device_ + "'");
  }
  ExfatMount(const ExfatMount&) = delete;
  ExfatMount& operator=(const ExfatMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  const fs::path& path() const { return mount_point_; }

 private:
  fs::path image_, mount_point_;
  std::string device_, why_not_;
  bool mounted_ = false;
};

std::map<std::string, std::string> contents_of(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::directory_iterator(folder)) contents[entry.path().filename().string()] = read_file(entry.path());
  return contents;
}

struct CaseBlindCase {
  const char* label;
  std::map<std::string, std::string> folder_before;
  std::vector<std::string> file_paths;
  std::string new_base_name;
  std::optional<std::vector<std::string>> answer;  // none: the call fails with `error`
  std::string error;                                // "{path}" stands for the case's folder
  std::map<std::string, std::string> folder_after;
};

struct Mover {
  const char* label;
  MoveFile move;
};

// One test, one mount: the cases share it, each in a folder of its own.
TEST(RenameInACaseBlindFolder, CaseVariantsAreOneName) {
  ScratchFolder scratch;
  ExfatMount stick(scratch.path());
  if (!stick.mounted()) GTEST_SKIP() << "no exFAT folder to test in: " << stick.why_not();
  // The mount does ignore letter case.
  write_file(stick.path() / "Probe.txt", "p");
  ASSERT_TRUE(fs::exists(stick.path() / "PROBE.TXT"));

  const std::vector<CaseBlindCase> cases{
      {"GroupToItsOwnNameInCapitals",
       {{"sunset.jpg", "picture"}, {"sunset.eps", "vector"}},
       {"sunset.jpg", "sunset.eps"}, "SUNSET", std::vector<std::string>{"SUNSET.jpg", "SUNSET.eps"}, "",
       {{"SUNSET.jpg", "picture"}, {"SUNSET.eps", "vector"}}},
      {"NameTakenByAnotherFileInAnotherCase",
       {{"a.jpg", "mine"}, {"a.eps", "vector"}, {"B.JPG", "theirs"}},
       {"a.eps", "a.jpg"}, "b", std::nullopt, "Failed to rename {path}/a.jpg: File exists",
       {{"a.jpg", "mine"}, {"a.eps", "vector"}, {"B.JPG", "theirs"}}},
      // x.jpg and "x .JPG" are one group; their new names y.jpg and y.JPG are one name here.
      {"TwoFilesOntoNamesDifferingInCase",
       {{"x.jpg", "1"}, {"x .JPG", "2"}},
       {"x.jpg", "x .JPG"}, "y", std::nullopt, "Failed to rename {path}/x .JPG: File exists",
       {{"x.jpg", "1"}, {"x .JPG", "2"}}},
  };
  const std::vector<Mover> movers{{"Rename", move_without_replacing}, {"Link", move_by_link}};

  int folder_number = 0;
  for (const auto& mover : movers) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.label) + " with " + mover.label);
      const fs::path folder = stick.path() / std::to_string(folder_number++);
      fs::create_directory(folder);
      for (const auto& [name, content] : c.folder_before) write_file(folder / name, content);
      std::vector<std::string> paths;
      for (const auto& name : c.file_paths) paths.push_back((folder / name).string());

      const auto answer = rename_asset_files(paths, c.new_base_name, mover.move);

      if (c.answer) {
        std::vector<std::string> expected;
        for (const auto& name : *c.answer) expected.push_back((folder / name).string());
        EXPECT_EQ(answer, expected);
      } else {
        std::string error = c.error;
        error.replace(error.find("{path}"), 6, folder.string());
        EXPECT_EQ(answer, std::unexpected(error));
      }
      EXPECT_EQ(contents_of(folder), c.folder_after);
    }
  }
}

}  // namespace
}  // namespace tovrin::commands
