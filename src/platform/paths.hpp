#pragma once
// Joining a folder and a name into one path.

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

}  // namespace tovrin::platform
