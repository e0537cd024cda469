#pragma once
// Scratch folders, working-folder and search-path switches, and small file helpers shared by
// the embedding and file-output tests.

#include "scratch_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <sys/resource.h>
#include <vector>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tovrin::testing_support {

namespace fs = std::filesystem;

// A folder that nobody but this user and root can change, nor any folder above it: programs put
// there may be run (the ExifTool search never runs one from a folder that others can write to,
// and /tmp is one). The build tree, when it is such a place, else (for root) /var/cache, else the
// home folder. One that other users can also reach is taken first: the tests that run a write as
// another user need it, and root's home folder is closed to others.
inline fs::path folder_kept_from_others() {
  // Whether the folder and every folder above it pass the check.
  const auto all_above = [](const fs::path& folder, auto check) {
    std::error_code error;
    fs::path path = fs::canonical(folder, error);
    if (error) return false;
    for (;; path = path.parent_path()) {
      struct stat info {};
      if (::stat(path.c_str(), &info) != 0 || !check(info)) return false;
      if (path == path.root_path()) return true;
    }
  };
  const auto kept = [](const struct stat& info) {
    return (info.st_uid == 0 || info.st_uid == ::geteuid()) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  };
  const auto reachable = [](const struct stat& info) { return (info.st_mode & S_IXOTH) != 0; };
  std::vector<fs::path> bases = {fs::path(TOVRIN_BINARY_DIR) / "test-scratch"};
  if (::geteuid() == 0) bases.push_back("/var/cache/tovrin-test-scratch");
  if (const char* home = std::getenv("HOME")) bases.push_back(fs::path(home) / ".cache" / "tovrin-test-scratch");
  for (bool others_reach : {true, false})
    for (const auto& base : bases) {
      std::error_code error;
      fs::create_directories(base, error);
      ::chmod(base.c_str(), 0755);
      if (all_above(base, kept) && (!others_reach || all_above(base, reachable))) return base;
    }
  throw std::runtime_error("no folder that only this user and root can change for the test's programs");
}


// Runs the rest of the scope with another current folder.
class WorkingFolderSwitch {
 public:
  explicit WorkingFolderSwitch(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
  ~WorkingFolderSwitch() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

// Runs the rest of the scope with another PATH.
class SearchPathSwitch {
 public:
  explicit SearchPathSwitch(const std::string& value) {
    if (const char* old = std::getenv("PATH")) previous_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~SearchPathSwitch() {
    if (previous_) ::setenv("PATH", previous_->c_str(), 1);
    else ::unsetenv("PATH");
  }

 private:
  std::optional<std::string> previous_;
};

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Makes every write that would grow a file past `bytes` fail with EFBIG, for root as well, the
// way a full disk fails a write part of the way through.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);  // a failed write, not a killed process
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_handler_)(int) = nullptr;
};

// An executable shell script at `path`.
inline void write_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

}  // namespace tovrin::testing_support
