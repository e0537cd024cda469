/*
 * Keeps one process-wide table of the turns held, guarded by a single mutex. Each turn is a Holder
 * entry with a unique ticket and the file's marks; taking a turn adds an entry, and FileTurn's
 * destructor removes it by ticket and wakes every waiter, who then checks its own marks against
 * the entries left. Marks are computed with stat before the lock is taken.
 */
#include "platform/file_turns.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace tovrin::platform {
namespace {

// Marks by which one file is recognised; two holders clash when any of their marks are equal.
struct FileMarks {
  // Set only when stat of the path succeeds; a file not yet created is known by its folder entry
  // alone.
  bool has_inode = false;
  dev_t device = 0;
  ino_t inode = 0;
  bool has_entry = false;
  dev_t folder_device = 0;
  ino_t folder_inode = 0;
  std::string folded_name;

  bool clashes_with(const FileMarks& other) const {
    if (has_inode && other.has_inode && device == other.device && inode == other.inode) return true;
    return has_entry && other.has_entry && folder_device == other.folder_device &&
           folder_inode == other.folder_inode && folded_name == other.folded_name;
  }
};

// Case folding and normalisation over-approximate what a case-insensitive file system takes as
// one name; at worst two different files wait for each other, never two works overlap.
std::string folded(const std::string& name) {
  // Text that is not valid UTF-8 is compared byte for byte.
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return name;
  gchar* casefolded = g_utf8_casefold(name.data(), static_cast<gssize>(name.size()));
  gchar* normalised = g_utf8_normalize(casefolded, -1, G_NORMALIZE_ALL);
  // When normalisation gives nothing, the case-folded text is used.
  std::string result = normalised != nullptr ? normalised : casefolded;
  g_free(normalised);
  g_free(casefolded);
  return result;
}

FileMarks marks_of(const std::string& real_path) {
  FileMarks marks;
  struct stat info {};
  if (::stat(real_path.c_str(), &info) == 0) {
    marks.has_inode = true;
    marks.device = info.st_dev;
    marks.inode = info.st_ino;
  }
  const auto slash = real_path.find_last_of('/');
  // "/a/b.txt" gives folder "/a" and name "b.txt", "/b.txt" gives folder "/", and a path without a
  // slash is taken in the current folder.
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : real_path.substr(0, slash);
  const std::string name = slash == std::string::npos ? real_path : real_path.substr(slash + 1);
  struct stat folder_info {};
  // A path ending in a slash has an empty name and so gets no entry mark.
  if (!name.empty() && ::stat(folder.c_str(), &folder_info) == 0) {
    marks.has_entry = true;
    marks.folder_device = folder_info.st_dev;
    marks.folder_inode = folder_info.st_ino;
    marks.folded_name = folded(name);
  }
  return marks;
}

struct Holder {
  unsigned long long ticket;
  FileMarks marks;
};

struct TurnTable {
  std::mutex lock;
  std::condition_variable released;
  std::vector<Holder> holders;
  unsigned long long last_ticket = 0;
};

// A function-local static is created once, on first use, even when several threads call at once.
TurnTable& turn_table() {
  static TurnTable table;
  return table;
}

bool held_by_another(const TurnTable& table, const FileMarks& marks) {
  return std::any_of(table.holders.begin(), table.holders.end(),
                     [&](const Holder& holder) { return holder.marks.clashes_with(marks); });
}

}  // namespace

FileTurn wait_for_turn_on_file(const std::string& real_path) {
  const FileMarks marks = marks_of(real_path);
  TurnTable& table = turn_table();
  std::unique_lock guard(table.lock);
  // The predicate is checked again after every wake-up, spurious or not, so a call goes on only
  // once no holder clashes with it.
  table.released.wait(guard, [&] { return !held_by_another(table, marks); });
  // Tickets start at 1, leaving 0 to mark a moved-from turn.
  const unsigned long long ticket = ++table.last_ticket;
  table.holders.push_back(Holder{ticket, marks});
  return FileTurn(ticket);
}

std::expected<std::vector<FileTurn>, std::size_t> take_free_turns_on_files(const std::vector<std::string>& real_paths) {
  std::vector<FileMarks> marks;
  marks.reserve(real_paths.size());
  for (const auto& path : real_paths) marks.push_back(marks_of(path));
  TurnTable& table = turn_table();
  std::lock_guard guard(table.lock);
  // Every file is looked at before any turn is taken, so the call's own turns never count.
  for (std::size_t index = 0; index < marks.size(); ++index)
    if (held_by_another(table, marks[index])) return std::unexpected(index);
  std::vector<FileTurn> turns;
  turns.reserve(marks.size());
  for (auto& file_marks : marks) {
    const unsigned long long ticket = ++table.last_ticket;
    table.holders.push_back(Holder{ticket, std::move(file_marks)});
    turns.push_back(FileTurn(ticket));
  }
  return turns;
}

FileTurn::FileTurn(FileTurn&& other) noexcept : ticket_(std::exchange(other.ticket_, 0)) {}

FileTurn::~FileTurn() {
  if (ticket_ == 0) return;
  TurnTable& table = turn_table();
  {
    std::lock_guard guard(table.lock);
    std::erase_if(table.holders, [&](const Holder& holder) { return holder.ticket == ticket_; });
  }
  // Notified after the lock is released; all waiters wake because one ended turn can free several
  // different files.
  table.released.notify_all();
}

}  // namespace tovrin::platform
