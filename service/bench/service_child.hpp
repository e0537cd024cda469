#pragma once
// The built tovrin-service as a child process for the benches: started on a free port with the
// given flags, its access log thrown away, its memory read from /proc while it runs.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace tovrin::service::bench {

struct ServiceChild {
  pid_t pid = -1;
  int port = 0;
};

inline ServiceChild start_service(std::vector<std::string> flags) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) std::exit(1);
  // TOVRIN_SERVICE_BIN in the environment measures another build (an older one, to compare).
  const char* bin = std::getenv("TOVRIN_SERVICE_BIN") ? std::getenv("TOVRIN_SERVICE_BIN") : TOVRIN_SERVICE_BIN;
  flags.insert(flags.begin(), {bin, "--port", "0"});
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);  // the access log
    std::vector<char*> argv;
    for (auto& f : flags) argv.push_back(f.data());
    argv.push_back(nullptr);
    ::execv(bin, argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(out[0]);
  std::smatch m;
  if (!std::regex_search(line, m, std::regex(R"(:(\d+)$)"))) {
    std::fprintf(stderr, "the service did not start: %s\n", line.c_str());
    std::exit(1);
  }
  return {pid, std::stoi(m[1])};
}

// SIGTERM, then the exit status: true when the service ended cleanly.
inline bool stop_service(const ServiceChild& child) {
  ::kill(child.pid, SIGTERM);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A field of /proc/PID/status, e.g. "VmRSS" or "VmHWM", as written there ("12345 kB").
inline std::string status_field(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key + ":")) {
      auto v = line.substr(key.size() + 1);
      v.erase(0, v.find_first_not_of(" \t"));
      return v;
    }
  return "?";
}

// The same field in MiB, for arithmetic.
inline double status_mib(pid_t pid, const std::string& key) {
  return std::atof(status_field(pid, key).c_str()) / 1024.0;
}

}  // namespace tovrin::service::bench
