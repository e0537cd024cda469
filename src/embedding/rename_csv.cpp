#include "embedding/rename_csv.hpp"

#include "embedding/asset_paths.hpp"
#include "platform/unicode_text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_turns.hpp"
#include "platform/system_error.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <filesystem>

namespace tovrin::commands {
namespace {

using platform::system_error_text;

// A name as a folder that ignores letter case compares it (an over-approximation: Unicode
// lower case, which covers the tables such file systems fold with).
std::string case_blind(std::string_view name) {
  return text::is_valid_utf8(name) ? text::to_lower(name) : std::string(name);
}

// True when the folder holds no entry named exactly `to_name` and the one entry whose name is
// like it, letter case aside, is `from_name`: on a case-insensitive file system, `to_name` then
// names the entry `from_name`.
bool only_spelling_of(const std::string& folder, const std::string& from_name, const std::string& to_name) {
  DIR* listing = ::opendir(folder.empty() ? "." : folder.c_str());
  if (listing == nullptr) return false;
  const std::string wanted = case_blind(to_name);
  bool only_from = false, other = false;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == to_name) other = true;
    else if (case_blind(name) == wanted) (name == from_name ? only_from : other) = true;
  }
  ::closedir(listing);
  return only_from && !other;
}

// The two names are one directory entry, as on a case-insensitive file system, where a
// case-only rename finds the file itself at the new name. Links are not followed (a symbolic
// link at the new name is another file, even when it points at the old one), and a file with
// several hard links may be one of them, so it does not count. Some file systems (exFAT
// through FUSE) give each spelling of a name an inode of its own; there the folder's listing
// tells.
bool same_file(const std::string& from, const std::string& to) {
  struct stat first, second;
  if (::lstat(from.c_str(), &first) != 0 || ::lstat(to.c_str(), &second) != 0 || first.st_dev != second.st_dev)
    return false;
  if (first.st_ino == second.st_ino) return first.st_nlink == 1;
  const auto from_parts = split_path(from), to_parts = split_path(to);
  if (!from_parts.name || !to_parts.name || from_parts.folder != to_parts.folder) return false;
  return only_spelling_of(std::string(from_parts.folder), std::string(*from_parts.name), std::string(*to_parts.name));
}

std::unexpected<std::string> system_failure(int error) { return std::unexpected(system_error_text(error)); }

// A plain rename, for a new name that is the file's own entry spelt in another letter case.
std::expected<void, std::string> rename_own_entry(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  return system_failure(errno);
}

// The metadata writes' turns on the files among `paths` that are plain files, taken only when
// every one is free; none are needed for a link (renaming the link leaves the file it points
// at, and any write on it, alone) or for nothing. Else the index in `paths` of a file being
// written.
std::expected<std::vector<platform::FileTurn>, size_t> free_turns_on_plain_files(const std::vector<std::string>& paths) {
  std::vector<std::string> real_paths;
  std::vector<size_t> index_of;
  for (size_t index = 0; index < paths.size(); ++index) {
    struct stat info;
    if (::lstat(paths[index].c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    char resolved[PATH_MAX];
    if (::realpath(paths[index].c_str(), resolved) == nullptr) continue;
    real_paths.emplace_back(resolved);
    index_of.push_back(index);
  }
  auto turns = platform::take_free_turns_on_files(real_paths);
  if (!turns) return std::unexpected(index_of[turns.error()]);
  return std::move(*turns);
}

struct Move {
  std::string listed;  // as the page gave it, for the answer's texts
  std::string from, to;
};

// Why a sheet name cannot be used as a file name inside the folder, or none when it can. The
// empty name is left to the write, which then fails on the folder itself.
std::optional<std::string> reason_not_plain_file_name(std::string_view name) {
  if (name.find('/') != std::string_view::npos)
    return "the file name \"" + text::lossy_utf8(name) + "\" contains a path separator";
  if (name == "." || name == "..")
    return "the file name \"" + std::string(name) + "\" names a folder, not a file";
  if (name.find('\0') != std::string_view::npos) return "the file name contains a NUL character";
  return std::nullopt;
}

}  // namespace

std::string sanitise_base_name(std::string_view new_base_name) {
  std::string name(text::trim_white_space(new_base_name));
  for (char& c : name) {
    switch (c) {
      case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        c = '_';
        break;
      default:
        break;
    }
  }
  return name;
}

std::expected<void, std::string> move_by_link(const std::string& from, const std::string& to) {
  if (holds_nul(from)) return system_failure(ENOENT);
  if (holds_nul(to)) return system_failure(EINVAL);
  // A new link never replaces anything: it fails when the name is taken.
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0) {
    if (::unlink(from.c_str()) == 0) return {};
    const int error = errno;
    ::unlink(to.c_str());
    return system_failure(error);
  }
  const int error = errno;
  if (error == EEXIST) return same_file(from, to) ? rename_own_entry(from, to) : system_failure(EEXIST);
  if (error == EPERM || error == EOPNOTSUPP || error == EMLINK) {
    // No hard links here (FAT, exFAT, some network and FUSE mounts; or a folder): look, then
    // rename. A file made at the new name in between is the one thing this cannot refuse.
    struct stat info;
    if (::lstat(to.c_str(), &info) == 0 && !same_file(from, to)) return system_failure(EEXIST);
    return rename_own_entry(from, to);
  }
  return system_failure(error);
}

std::expected<void, std::string> move_without_replacing(const std::string& from, const std::string& to) {
  // No file is named with a NUL byte; a new name with one is a name the system cannot take.
  if (holds_nul(from)) return system_failure(ENOENT);
  if (holds_nul(to)) return system_failure(EINVAL);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int error = errno;
  // On a case-insensitive file system a case-only rename finds the file itself at the new name.
  if (error == EEXIST) return same_file(from, to) ? rename_own_entry(from, to) : system_failure(EEXIST);
  // The file system cannot refuse the replacement itself (NFS, sshfs, some FUSE mounts).
  if (error == EINVAL || error == ENOSYS) return move_by_link(from, to);
  return system_failure(error);
}

std::expected<std::vector<std::string>, std::string> rename_asset_files(const std::vector<std::string>& file_paths,
                                                                        const std::string& new_base_name) {
  return rename_asset_files(file_paths, new_base_name, move_without_replacing);
}

std::expected<std::vector<std::string>, std::string> rename_asset_files(const std::vector<std::string>& file_paths,
                                                                        const std::string& new_base_name,
                                                                        const MoveFile& move_file) {
  const std::string base_name = sanitise_base_name(new_base_name);
  if (base_name.empty()) return std::unexpected(std::string("Filename cannot be empty"));
  const auto failure = [](const std::string& listed_path, std::string_view error) {
    return std::unexpected("Failed to rename " + text::lossy_utf8(listed_path) + ": " + std::string(error));
  };

  // The whole plan first: every new name is known, and checked, before the first file moves.
  std::vector<std::string> new_paths;
  std::vector<Move> moves;
  for (const auto& listed_path : file_paths) {
    // The listing's lossy text of a name that is not valid UTF-8 stands for the file's real
    // name, which also gives the folder and the extension the new name keeps.
    const auto found = find_by_page_name(listed_path);
    if (!found && found.error() == NameLookupFailure::ambiguous) return failure(listed_path, AMBIGUOUS_NAME_TEXT);
    const std::string old_path = found ? *found : listed_path;

    const auto parts = split_path(old_path);
    const auto extension = path_extension(old_path);
    if (!extension || !parts.name) continue;
    const std::string new_path = join_path(parts.folder, base_name + "." + std::string(*extension));
    new_paths.push_back(text::lossy_utf8(new_path));
    if (std::filesystem::path(new_path) == std::filesystem::path(old_path)) continue;

    const std::filesystem::path from(old_path), to(new_path);
    const auto same_entry = std::find_if(moves.begin(), moves.end(), [&](const Move& m) { return std::filesystem::path(m.from) == from; });
    if (same_entry != moves.end()) continue;  // the same file listed twice moves once
    const auto same_target = std::find_if(moves.begin(), moves.end(), [&](const Move& m) { return std::filesystem::path(m.to) == to; });
    if (same_target != moves.end())
      return failure(listed_path, "the new name " + text::lossy_utf8(new_path) + " would also be given to " +
                                      text::lossy_utf8(same_target->listed));
    moves.push_back(Move{listed_path, old_path, new_path});
  }

  // A metadata write on one of the files keeps the whole group as it is: its replacement would
  // otherwise land under the old name once the file has moved, leaving two files. The window's
  // thread runs this, so it never waits for the write; the user tries again once it is done.
  std::vector<std::string> sources;
  for (const auto& move : moves) sources.push_back(move.from);
  const auto turns = free_turns_on_plain_files(sources);
  if (!turns) return failure(moves[turns.error()].listed, BEING_WRITTEN_TEXT);

  for (const auto& move : moves) {
    struct stat info;
    if (holds_nul(move.from) || ::lstat(move.from.c_str(), &info) != 0)
      return failure(move.listed, system_error_text(holds_nul(move.from) ? ENOENT : errno));
    if (holds_nul(move.to)) return failure(move.listed, system_error_text(EINVAL));
    // Whatever holds the new name (a file, a folder, a link, even one that leads nowhere) stays.
    if (::lstat(move.to.c_str(), &info) == 0) {
      if (!same_file(move.from, move.to)) return failure(move.listed, system_error_text(EEXIST));
    } else if (errno != ENOENT) {
      return failure(move.listed, system_error_text(errno));
    }
  }

  // A move can still fail (a name taken since the check, a file locked): then the files moved
  // before it take their old names back, and a file that cannot keeps its new one, never lost.
  for (size_t index = 0; index < moves.size(); ++index) {
    const auto moved = move_file(moves[index].from, moves[index].to);
    if (moved) continue;
    std::string error = moved.error();
    for (size_t back = index; back-- > 0;) {
      const Move& undone = moves[back];
      if (auto restored = move_file(undone.to, undone.from); !restored)
        error += "; " + text::lossy_utf8(undone.from) + " could not take back its name and is now " +
                 text::lossy_utf8(undone.to) + ": " + restored.error();
    }
    return failure(moves[index].listed, error);
  }
  return new_paths;
}

std::expected<std::string, std::string> export_csv_file(const std::string& page_folder_path,
                                                        const std::string& csv_content,
                                                        const std::optional<std::string>& file_name) {
  // The lossy text of a folder name that is not valid UTF-8 stands for the real folder.
  const std::string folder_path = platform::path_on_disk(page_folder_path);
  if (!file_system_reports_on(folder_path)) return std::unexpected(std::string("Target directory does not exist"));
  const std::string name = file_name.value_or(std::string(default_csv_file_name));
  if (auto reason = reason_not_plain_file_name(name)) return std::unexpected("Failed to write CSV file: " + *reason);

  const std::string path = join_path(folder_path, name);
  // Through a temporary file: a write that fails part of the way (a full disk) leaves the
  // earlier sheet of that name whole instead of cut off.
  if (auto written = platform::replace_file_content(path, csv_content); !written)
    return std::unexpected("Failed to write CSV file: " + written.error());
  return text::lossy_utf8(path);
}

}  // namespace tovrin::commands
