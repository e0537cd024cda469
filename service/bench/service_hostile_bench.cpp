// The built tovrin-service under two attacks from outside, each on a fresh service process:
//
//   nesting   an 8 MB /api/generate body of 4,000,000 '[' and as many ']' (under the size
//             limit), sent once and then eight at once: answer time, the process's peak RSS
//             (VmHWM) and what it still holds (VmRSS) once the answers are in;
//   slowloris one client address (127.0.0.2) keeps 70 connections open, each sending a header
//             line every 3 s and reconnecting when it is closed, while a normal client on
//             127.0.0.1 asks for /api/update every 300 ms on a fresh connection: the normal
//             client's statuses and answer times.
//
// Not run by the test command.
//
//   service_hostile_bench [nesting|slowloris|all] [normal requests=70]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "service_child.hpp"

using namespace tovrin::service::bench;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

namespace {

// A TCP connection to 127.0.0.1:port from the given loopback address, or -1.
int connect_from(const char* source, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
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

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Everything until the peer closes or `quiet` passes without a byte.
std::string read_until_closed(int fd, std::chrono::milliseconds quiet) {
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

int status_of(const std::string& reply) {
  return reply.starts_with("HTTP/1.1 ") && reply.size() >= 12 ? std::atoi(reply.c_str() + 9) : 0;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

void nesting(int clients) {
  const ServiceChild service = start_service({"--model-order", "bench-model"});
  const double idle = status_mib(service.pid, "VmRSS");
  const std::string body = std::string(4'000'000, '[') + std::string(4'000'000, ']');
  const std::string request = "POST /api/generate HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                              "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::vector<double> seconds(static_cast<std::size_t>(clients));
  std::vector<int> statuses(static_cast<std::size_t>(clients));
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i)
    threads.emplace_back([&, i] {
      const auto t0 = clock_type::now();
      const int fd = connect_from("127.0.0.1", service.port);
      if (fd < 0 || !send_all(fd, request)) std::fprintf(stderr, "client %d could not send\n", i);
      statuses[static_cast<std::size_t>(i)] = status_of(read_until_closed(fd, 120s));
      seconds[static_cast<std::size_t>(i)] = std::chrono::duration<double>(clock_type::now() - t0).count();
      ::close(fd);
    });
  for (auto& t : threads) t.join();
  std::this_thread::sleep_for(500ms);
  std::printf("nesting, %d at once: statuses", clients);
  for (int s : statuses) std::printf(" %d", s);
  std::printf("; slowest answer %.2f s; RSS idle %.1f MiB, peak %.1f MiB, held after %.1f MiB\n",
              *std::max_element(seconds.begin(), seconds.end()), idle, status_mib(service.pid, "VmHWM"),
              status_mib(service.pid, "VmRSS"));
  stop_service(service);
}

void slowloris(int normal_requests) {
  const ServiceChild service = start_service({"--model-order", "bench-model"});
  std::atomic<bool> stop{false};
  std::atomic<int> reconnects{0};
  std::vector<std::thread> attackers;
  for (int i = 0; i < 70; ++i)
    attackers.emplace_back([&] {
      while (!stop) {
        const int fd = connect_from("127.0.0.2", service.port);
        if (fd < 0 || !send_all(fd, "GET /api/update HTTP/1.1\r\nHost: x\r\n")) {
          if (fd >= 0) ::close(fd);
          std::this_thread::sleep_for(100ms);
          continue;
        }
        // A header line every 3 s, until the service closes the connection.
        for (auto next = clock_type::now() + 3s; !stop;) {
          pollfd p{fd, POLLIN, 0};
          const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - clock_type::now());
          if (::poll(&p, 1, static_cast<int>(std::max<long long>(0, std::min<long long>(wait.count(), 200)))) > 0) break;
          if (clock_type::now() < next) continue;
          if (!send_all(fd, "X-Slow: 1\r\n")) break;
          next += 3s;
        }
        ::close(fd);
        ++reconnects;
        std::this_thread::sleep_for(100ms);
      }
    });
  std::this_thread::sleep_for(1s);  // the attacker's connections are all open

  std::map<int, int> counts;
  std::vector<double> ms;
  for (int i = 0; i < normal_requests; ++i) {
    const auto t0 = clock_type::now();
    const int fd = connect_from("127.0.0.1", service.port);
    int status = 0;
    if (fd >= 0 && send_all(fd, "GET /api/update?version=1.0.0&lang=en HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"))
      status = status_of(read_until_closed(fd, 10s));
    if (fd >= 0) ::close(fd);
    ms.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - t0).count());
    ++counts[status];
    std::this_thread::sleep_for(300ms);
  }
  stop = true;
  for (auto& t : attackers) t.join();
  std::printf("slowloris, 70 slow connections from 127.0.0.2, %d normal requests:", normal_requests);
  for (auto [status, n] : counts) std::printf(" %d x %d", n, status);
  std::printf("; answer time median %.2f ms, p90 %.2f ms, max %.2f ms; attacker reconnects %d\n",
              percentile(ms, 0.5), percentile(ms, 0.9), percentile(ms, 1.0), reconnects.load());
  stop_service(service);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string which = argc > 1 ? argv[1] : "all";
  const int normal = argc > 2 ? std::max(1, std::atoi(argv[2])) : 70;
  if (which == "nesting" || which == "all") {
    nesting(1);
    nesting(8);
  }
  if (which == "slowloris" || which == "all") slowloris(normal);
  return 0;
}
