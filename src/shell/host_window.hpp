#pragma once
// What the shell's window commands need of the window that hosts the calling page.

#include <expected>
#include <string>

namespace tovrin {

class HostWindow {
 public:
  virtual ~HostWindow() = default;
  virtual std::expected<void, std::string> close() = 0;
  virtual std::expected<void, std::string> minimize() = 0;
  virtual std::expected<bool, std::string> is_maximized() = 0;
  virtual std::expected<void, std::string> maximize() = 0;
  virtual std::expected<void, std::string> unmaximize() = 0;
};

}  // namespace tovrin
