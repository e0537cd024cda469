#pragma once
// Joining a folder and a name into one path, and the paths that name no file.

#include <string>
#include <string_view>

namespace tovrin::platform {

// The folder joined with a name by the platform's separator, without doubling a separator that
// ends the folder (so the root "/" and "x" give "/x"); an empty folder gives the name alone.
inline std::string join_path(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

// True when the path holds a NUL byte. No file has such a name: the system would see the C
// string cut at the NUL, a different and shorter path, so such a path names nothing.
inline bool holds_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace tovrin::platform
