#include "shell/shell_commands.hpp"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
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

void write_to_standard_error(std::string_view text) {
  // Plain write(2): nothing buffered to lose. A stream whose reader is gone must not end the
  // program, so SIGPIPE is held back for this thread while writing and a pending one is
  // consumed; a closed or missing stream only fails the write.
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  bool broken_pipe = false;
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) broken_pipe = true;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  if (broken_pipe && !sigismember(&previous, SIGPIPE)) {
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &no_wait) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void log_frontend_error(const std::string& message) { write_to_standard_error(frontend_error_report(message)); }

}  // namespace tovrin::shell
