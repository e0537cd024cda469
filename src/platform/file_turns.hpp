#pragma once
// One piece of work at a time on each file. Two calls that rewrite the same file at once lose
// data: both start from the old content, and their temporary files (ExifTool's among them) can
// clash, so the loser removes what the winner wrote. A call takes its turn on a file before it
// touches it and waits while another call has it; a call that must not wait (one on the
// window's thread) takes its turns only when they are free, or none.

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

namespace tovrin::platform {

class FileTurn;

// Waits until no other call holds a turn on the file at `real_path` (links already resolved),
// then holds it until the returned turn ends. A file is recognised by what it is, not by how its
// path is written: by its device and inode, and, because a rewrite through a temporary file
// gives the file a new inode while work on it goes on, by its folder's device and inode with its
// case-folded name (a folder that ignores letter case takes two spellings as one file).
FileTurn wait_for_turn_on_file(const std::string& real_path);

// Takes a turn on each file at `real_paths` (links already resolved) at once, without waiting:
// all of them when no other call holds a turn on any, else none, and then the index of the
// first file that another call holds. Two of the paths naming one file do not keep each other
// out.
std::expected<std::vector<FileTurn>, std::size_t> take_free_turns_on_files(const std::vector<std::string>& real_paths);

class FileTurn {
 public:
  FileTurn(FileTurn&& other) noexcept;
  FileTurn& operator=(FileTurn&&) = delete;
  FileTurn(const FileTurn&) = delete;
  FileTurn& operator=(const FileTurn&) = delete;
  ~FileTurn();

 private:
  friend FileTurn wait_for_turn_on_file(const std::string& real_path);
  friend std::expected<std::vector<FileTurn>, std::size_t> take_free_turns_on_files(
      const std::vector<std::string>& real_paths);
  explicit FileTurn(unsigned long long ticket) : ticket_(ticket) {}
  unsigned long long ticket_ = 0;  // 0: moved from
};

}  // namespace tovrin::platform
