#include "lib/shell_commands.hpp"

#include <cerrno>
#include <unistd.h>

#include "platform/web_address.hpp"

namespace tovrin::shell {

// Window operations report failures to nobody: the page's buttons get null either way.
void window_close(HostWindow& window) { (void)window.close(); }

void window_minimize(HostWindow& window) { (void)window.minimize(); }

void window_toggle_maximize(HostWindow& window) {
  const auto maximized = window.is_maximized();
  if (!maximized) return;
  if (*maximized) {
    (void)window.unmaximize();
  } else {
    (void)window.maximize();
  }
}

void open_url(const std::string& url) {
  if (!platform::is_web_address(url)) return;
  platform::open_web_address(url);
}

std::string frontend_error_report(const std::string& message) {
  std::string report = "\n\x1b[31;1m[REACT FRONTEND ERROR]\x1b[0m ";
  report += message;
  report += "\n\n";
  return report;
}

void log_frontend_error(const std::string& message) {
  const std::string report = frontend_error_report(message);
  // Plain write(2): no stdio buffering to lose, and a closed or missing stream only fails the
  // write (SIGPIPE is ignored by the program).
  size_t written = 0;
  while (written < report.size()) {
    const ssize_t n = ::write(STDERR_FILENO, report.data() + written, report.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<size_t>(n);
  }
}

}  // namespace tovrin::shell
