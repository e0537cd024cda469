#pragma once
// Runs a piece of a test in a forked child: with a deadline and a memory cap, so a call that
// blocks or reads for ever fails the test instead of hanging it or exhausting the machine, or
// with other user and group ids than the root that runs the tests.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <grp.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tovrin::testing_support {

// The text the child's body returned, or none when it had not ended by the deadline (it is
// then killed) or ended without reporting.
inline std::optional<std::string> run_in_child(const std::function<std::string()>& body,
                                               std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  int channel[2];
  if (::pipe(channel) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(channel[0]);
    ::close(channel[1]);
    return std::nullopt;
  }
  if (child == 0) {
    ::close(channel[0]);
    // A read that never ends then runs out of memory in the child alone.
    const rlimit memory{rlim_t{1} << 30, rlim_t{1} << 30};
    ::setrlimit(RLIMIT_AS, &memory);
    const std::string report = "=" + body();
    for (std::size_t done = 0; done < report.size();) {
      const ssize_t n = ::write(channel[1], report.data() + done, report.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string received;
  const auto end = std::chrono::steady_clock::now() + deadline;
  bool closed = false;
  while (!closed) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd wait_for{channel[0], POLLIN, 0};
    if (::poll(&wait_for, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
    if (n <= 0) closed = true;
    else received.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(channel[0]);
  if (!closed) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!closed || received.empty() || received[0] != '=') return std::nullopt;
  return received.substr(1);
}

// Gives up root for good, to the ids of "nobody"; false when that is not possible.
inline bool become_nobody() {
  constexpr uid_t kNobody = 65534;
  return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
         ::setresuid(kNobody, kNobody, kNobody) == 0;
}

}  // namespace tovrin::testing_support
