#pragma once
// The system's own text for an errno value ("No such file or directory"), as the command
// errors quote it.

#include <string>
#include <system_error>

namespace tovrin::platform {

inline std::string system_error_text(int error_number) { return std::generic_category().message(error_number); }

}  // namespace tovrin::platform
