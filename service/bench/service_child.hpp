#pragma once
// The built tovrin-service as a child process for the benches: started on a free port with the
// given flags, its access log thrown away (or kept in a file), its memory and CPU time read from
// /proc while it runs; and the plain loopback sockets the benches' clients talk to it through.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tovrin::service::bench {

struct ServiceChild {
  pid_t pid = -1;
  int port = 0;
};

// How the child runs beyond its flags: log_path keeps its standard error (the access log and its
// complaints) in that file, and nofile sets its open-file limit, soft and hard, as `ulimit -n`
// does.
struct ChildOptions {
  std::string log_path;
  rlim_t nofile = 0;
};

inline ServiceChild start_service(std::vector<std::string> flags, const ChildOptions& options = {}) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) std::exit(1);
  // TOVRIN_SERVICE_BIN in the environment measures another build (an older one, to compare).
  const char* bin = std::getenv("TOVRIN_SERVICE_BIN") ? std::getenv("TOVRIN_SERVICE_BIN") : TOVRIN_SERVICE_BIN;
  flags.insert(flags.begin(), {bin, "--port", "0"});
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    const int log = options.log_path.empty() ? ::open("/dev/null", O_WRONLY)
                                             : ::open(options.log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(log, 2);  // the access log
    if (options.nofile > 0) {
      rlimit r{options.nofile, options.nofile};
      ::setrlimit(RLIMIT_NOFILE, &r);
    }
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

// User plus system CPU time the process has used, in milliseconds.
inline double cpu_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;
  long long utime = 0, stime = 0;
  fields >> utime >> stime;
  return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A TCP connection to 127.0.0.1:port from the given loopback address, or -1.
inline int connect_from(const std::string& source, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Everything until the peer closes or `quiet` passes without a byte.
inline std::string read_until_closed(int fd, std::chrono::milliseconds quiet) {
  std::string got;
  char buf[8192];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// The value at fraction p (0 to 1) of the sorted figures, 0 when there are none.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

// A config file of the given JSON text in /tmp, for a bench's whole run.
inline std::string config_file_with(const std::string& text) {
  char pattern[] = "/tmp/tovrin-bench-config-XXXXXX";
  const int fd = ::mkstemp(pattern);
  [[maybe_unused]] auto n = ::write(fd, text.data(), text.size());
  ::close(fd);
  return std::string(pattern);
}

// POST /api/generate with the given body, the connection closed after the answer.
inline std::string post_request(const std::string& body) {
  return "POST /api/generate HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nConnection: close\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct Sent {
  int status = 0;
  double seconds = 0;
};

// `count` copies of the request at once, `per_address` from each of 127.0.0.1, 127.0.0.2, ...
inline std::vector<Sent> send_at_once(int port, const std::string& request, int count, int per_address = 8) {
  using namespace std::chrono_literals;
  std::vector<Sent> out(static_cast<std::size_t>(count));
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&, i] {
      const auto t0 = std::chrono::steady_clock::now();
      const int fd = connect_from("127.0.0." + std::to_string(1 + i / per_address), port);
      if (fd < 0 || !send_all(fd, request)) std::fprintf(stderr, "client %d could not send\n", i);
      const std::string reply = read_until_closed(fd, 300s);
      out[static_cast<std::size_t>(i)].status = reply.size() >= 12 ? std::atoi(reply.c_str() + 9) : 0;
      out[static_cast<std::size_t>(i)].seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (fd >= 0) ::close(fd);
    });
  for (auto& t : threads) t.join();
  return out;
}

// " 3 x 200 1 x 503": how many of each status, in the order of the statuses.
inline std::string statuses(const std::vector<Sent>& sent) {
  std::map<int, int> counts;
  for (const auto& s : sent) ++counts[s.status];
  std::string out;
  for (auto [status, n] : counts) out += " " + std::to_string(n) + " x " + std::to_string(status);
  return out;
}

// How many at once, from a list such as "1,8,64" (each at least 1).
inline std::vector<int> counts_from(std::string_view list) {
  std::vector<int> counts;
  while (!list.empty()) {
    const auto comma = list.find(',');
    counts.push_back(std::max(1, std::atoi(std::string(list.substr(0, comma)).c_str())));
    list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
  }
  return counts;
}

}  // namespace tovrin::service::bench
