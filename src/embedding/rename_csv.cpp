#include "embedding/rename_csv.hpp"

#include "embedding/asset_paths.hpp"
#include "platform/unicode_text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_turns.hpp"
#include "platform/system_error.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <filesystem>

namespace tovrin::commands {
namespace {

using platform::system_error_text;

// The two names are one directory entry, as on a case-insensitive file system. Links are not
// followed (a symbolic link at the new name is another file, even when it points at the old
// one), and a file with several hard links may be one of them, so it does not count.
bool same_file(const std::string& a, const std::string& b) {
  struct stat first, second;
  return ::lstat(a.c_str(), &first) == 0 && ::lstat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino && first.st_nlink == 1;
}

// Renames without ever replacing a different file. The new name may still name the same file:
// on a case-insensitive file system a case-only rename finds itself as the "existing" target.
std::expected<void, std::string> rename_without_replacing(const std::string& from, const std::string& to) {
  // No file is named with a NUL byte; a new name with one is a name the system cannot take.
  if (holds_nul(from)) return std::unexpected(system_error_text(ENOENT));
  if (holds_nul(to)) return std::unexpected(system_error_text(EINVAL));
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int error = errno;
  if (error == EINVAL || error == ENOSYS) {
    // The file system cannot refuse the replacement itself; look first.
    struct stat info;
    if (::lstat(to.c_str(), &info) != 0 || same_file(from, to)) {
      if (::rename(from.c_str(), to.c_str()) == 0) return {};
      return std::unexpected(system_error_text(errno));
    }
    error = EEXIST;
  }
  if (error == EEXIST && same_file(from, to)) {
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    error = errno;
  }
  return std::unexpected(system_error_text(error));
}

// The metadata writes' turn on the file at `path` when it is a plain file; none for a link
// (renaming the link leaves the file it points at, and any write on it, alone) or nothing.
std::optional<platform::FileTurn> turn_on_plain_file(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return platform::wait_for_turn_on_file(resolved);
}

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

std::expected<std::vector<std::string>, std::string> rename_asset_files(const std::vector<std::string>& file_paths,
                                                                        const std::string& new_base_name) {
  const std::string base_name = sanitise_base_name(new_base_name);
  if (base_name.empty()) return std::unexpected(std::string("Filename cannot be empty"));

  std::vector<std::string> new_paths;
  for (const auto& listed_path : file_paths) {
    const auto failure = [&](std::string_view error) {
      return std::unexpected("Failed to rename " + text::lossy_utf8(listed_path) + ": " + std::string(error));
    };
    // The listing's lossy text of a name that is not valid UTF-8 stands for the file's real
    // name, which also gives the folder and the extension the new name keeps.
    const auto found = find_by_page_name(listed_path);
    if (!found && found.error() == NameLookupFailure::ambiguous) return failure(AMBIGUOUS_NAME_TEXT);
    const std::string old_path = found ? *found : listed_path;

    const auto parts = split_path(old_path);
    const auto extension = path_extension(old_path);
    if (!extension || !parts.name) continue;
    const std::string new_path = join_path(parts.folder, base_name + "." + std::string(*extension));

    if (std::filesystem::path(new_path) != std::filesystem::path(old_path)) {
      // A metadata write on the file finishes first: its replacement would otherwise land
      // under the old name once the file has moved, leaving two files.
      const auto turn = turn_on_plain_file(old_path);
      if (auto renamed = rename_without_replacing(old_path, new_path); !renamed) return failure(renamed.error());
    }
    new_paths.push_back(text::lossy_utf8(new_path));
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
