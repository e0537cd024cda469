#include "platform/program_paths.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/owned.hpp"

#include <climits>
#include <system_error>
#include <vector>

namespace tovrin::platform {

using platform::Owned;

std::optional<std::filesystem::path> current_executable_folder() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || executable.empty() || !executable.has_parent_path()) return std::nullopt;
  return executable.parent_path();
}

std::optional<std::filesystem::path> current_working_folder() {
  std::error_code error;
  auto folder = std::filesystem::current_path(error);
  if (error) return std::nullopt;
  return folder;
}

namespace {

bool kept_from_others(const struct stat& info) {
  return (info.st_uid == 0 || info.st_uid == ::geteuid()) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Pushes the components of `path` so that the first one is taken next.
void push_components(std::vector<std::string>& pending, const std::string& path) {
  std::vector<std::string> components;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) components.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  pending.insert(pending.end(), components.rbegin(), components.rend());
}

}  // namespace

bool only_owner_or_root_can_change(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  std::string start = path;
  if (!path.starts_with('/')) {
    const auto cwd = current_working_folder();
    if (!cwd) return false;
    start = cwd->string() + "/" + path;
  }
  // The path is walked as the system resolves it, one component at a time, following links by
  // hand so that every folder passed through is looked at, not only those of the final path.
  struct stat info {};
  if (::lstat("/", &info) != 0 || !kept_from_others(info)) return false;
  std::vector<std::string> pending;
  push_components(pending, start);
  std::string current = "/";
  int links = 0;
  while (!pending.empty()) {
    const std::string component = std::move(pending.back());
    pending.pop_back();
    if (component == ".") continue;
    if (component == "..") {
      // Every folder above `current` was looked at on the way down to it.
      const auto slash = current.find_last_of('/');
      current = slash == 0 ? "/" : current.substr(0, slash);
      continue;
    }
    const std::string next = current == "/" ? "/" + component : current + "/" + component;
    if (::lstat(next.c_str(), &info) != 0) return false;
    if (S_ISLNK(info.st_mode)) {
      // The folder holding the link was looked at; its target is walked in turn.
      if (++links > 40) return false;
      char target[PATH_MAX];
      const ssize_t length = ::readlink(next.c_str(), target, sizeof target - 1);
      if (length <= 0) return false;
      const std::string link(target, static_cast<std::size_t>(length));
      if (link.starts_with('/')) current.assign(1, '/');
      push_components(pending, link);
      continue;
    }
    if (!kept_from_others(info)) return false;
    current = next;
  }
  return true;
}

std::optional<std::filesystem::path> find_program_on_search_path(const std::string& name) {
  const Owned<gchar, g_free> found(g_find_program_in_path(name.c_str()));
  if (!found) return std::nullopt;
  return std::filesystem::path(found.get());
}

}  // namespace tovrin::platform
