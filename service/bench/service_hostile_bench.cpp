// The built tovrin-service under hostile clients, each case on a fresh service process with
// its default settings, while a normal client on 127.0.0.1 asks for /api/update every 250 ms
// on a fresh connection (each answer waited for up to 10 s):
//
//   nesting   an 8 MB /api/generate body of 4,000,000 '[' and as many ']' (under the size
//             limit), sent once and then eight at once: answer time, the process's peak RSS
//             (VmHWM) and what it still holds (VmRSS) once the answers are in;
//   slow      8 connections from each of 8, then 64, client addresses (127.0.0.10 on), each
//             sending one byte of a request head every 4 s and connecting again when closed,
//             for 30 s: the normal client's share of 200 answers and its p50/p99 answer time;
//   trickle   400 connections at a time from 4 addresses, then from 8 with the open-file limit
//             at 1024, each declaring a Content-Length over the limit and then sending a byte
//             every 100 ms, connecting again when closed, for 15 s: the service's peak open
//             descriptors and threads, its "Too many open files" log lines, the normal client;
//   capacity  80 drafts at once from 10 addresses against a stand-in Gemini that answers after
//             20 s, for 15 s, while the normal client asks for /api/update and the installer
//             by turns: its share of 200 answers.
//
// Not run by the test command. TOVRIN_SERVICE_BIN in the environment names another build of
// the service to measure (an older one, for a comparison).
//
//   service_hostile_bench [nesting|slow|trickle|capacity|all]

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "service_child.hpp"
#include "service_test_support.hpp"

using namespace tovrin::service::bench;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

namespace {

int status_of(const std::string& reply) {
  return reply.starts_with("HTTP/1.1 ") && reply.size() >= 12 ? std::atoi(reply.c_str() + 9) : 0;
}

std::string loopback(int n) { return "127.0." + std::to_string(n / 250) + "." + std::to_string(10 + n % 250); }

// The normal client: one GET every 250 ms on a fresh connection until `stop`, by turns over
// the given paths.
struct NormalClient {
  std::map<int, int> statuses;
  std::vector<double> ms;

  void run(int port, const std::atomic<bool>& stop, std::vector<std::string> paths = {"/api/update?version=1.0.0&lang=en"}) {
    for (std::size_t i = 0; !stop; ++i) {
      const auto t0 = clock_type::now();
      const int fd = connect_from("127.0.0.1", port);
      int status = 0;
      const std::string request = "GET " + paths[i % paths.size()] + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
      if (fd >= 0 && send_all(fd, request)) status = status_of(read_until_closed(fd, 10s));
      if (fd >= 0) ::close(fd);
      ms.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - t0).count());
      ++statuses[status];
      std::this_thread::sleep_until(t0 + 250ms);
    }
  }

  void print(const char* what) const {
    int total = 0;
    for (auto [s, n] : statuses) total += n;
    const int ok = statuses.contains(200) ? statuses.at(200) : 0;
    std::printf("  %s: %d requests, %.1f %% answered 200 (", what, total, total ? 100.0 * ok / total : 0.0);
    for (auto [s, n] : statuses) std::printf(" %d x %d", n, s);
    std::printf(" ); answer time p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", percentile(ms, 0.5), percentile(ms, 0.99),
                percentile(ms, 1.0));
  }
};

// Many slow connections in one thread: each sends `opening` when it connects, then
// one byte every `every`, and connects again (after 100 ms) when the service closes it (or,
// with close_on_answer, as soon as it answers).
void hold_slow_connections(int port, const std::vector<std::string>& sources, int per_source, const std::string& opening,
                           std::chrono::milliseconds every, bool close_on_answer, const std::atomic<bool>& stop,
                           std::atomic<int>& reconnects) {
  struct Slow {
    std::string source;
    int fd = -1;
    clock_type::time_point next{};
  };
  std::vector<Slow> all;
  for (const auto& s : sources)
    for (int i = 0; i < per_source; ++i) all.push_back({s, -1, clock_type::now()});
  std::vector<pollfd> fds(all.size());
  while (!stop) {
    const auto now = clock_type::now();
    for (std::size_t i = 0; i < all.size(); ++i) {
      auto& c = all[i];
      if (c.fd < 0 && now >= c.next) {
        c.fd = connect_from(c.source, port);
        if (c.fd >= 0 && !send_all(c.fd, opening)) {
          ::close(c.fd);
          c.fd = -1;
        }
        c.next = now + (c.fd < 0 ? 100ms : every);
      } else if (c.fd >= 0 && now >= c.next) {
        if (!send_all(c.fd, "X")) {
          ::close(c.fd);
          c.fd = -1;
          ++reconnects;
          c.next = now + 100ms;
          continue;
        }
        c.next = now + every;
      }
      fds[i] = {c.fd, POLLIN, 0};
    }
    if (::poll(fds.data(), fds.size(), 50) > 0)
      for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
          char buf[4096];
          const ssize_t n = ::recv(all[i].fd, buf, sizeof buf, MSG_DONTWAIT);
          // Closed, or answered when an answer ends the attempt; else it goes on sending.
          if (n <= 0 || close_on_answer) {
            ::close(all[i].fd);
            all[i].fd = -1;
            ++reconnects;
            all[i].next = clock_type::now() + 100ms;
          }
        }
  }
  for (auto& c : all)
    if (c.fd >= 0) ::close(c.fd);
}

std::size_t open_descriptors(pid_t pid) {
  std::size_t n = 0;
  if (DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n >= 2 ? n - 2 : 0;
}

std::size_t lines_with(const std::string& path, const std::string& text) {
  std::ifstream in(path);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
  return n;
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

void slow(int addresses) {
  const ServiceChild service = start_service({"--model-order", "bench-model"});
  std::vector<std::string> sources;
  for (int i = 0; i < addresses; ++i) sources.push_back(loopback(i));
  std::atomic<bool> stop{false};
  std::atomic<int> reconnects{0};
  std::thread attackers([&] {
    hold_slow_connections(service.port, sources, 8, "GET /api/update HTTP/1.1\r\nHost: x\r\n", 4s, true, stop, reconnects);
  });
  std::this_thread::sleep_for(2s);  // the slow connections are all open
  NormalClient normal;
  std::thread client([&] { normal.run(service.port, stop); });
  std::this_thread::sleep_for(30s);
  stop = true;
  client.join();
  attackers.join();
  std::printf("slow, 8 connections from each of %d addresses, a head byte every 4 s, 30 s (attacker reconnects %d):\n",
              addresses, reconnects.load());
  normal.print("normal client");
  stop_service(service);
}

void trickle(int addresses, rlim_t nofile) {
  const std::string log = "/tmp/tovrin-hostile-bench-" + std::to_string(::getpid()) + ".log";
  const ServiceChild service = start_service({"--model-order", "bench-model"}, {.log_path = log, .nofile = nofile});
  std::vector<std::string> sources;
  for (int i = 0; i < addresses; ++i) sources.push_back(loopback(i));
  std::atomic<bool> stop{false};
  std::atomic<int> reconnects{0};
  std::thread attackers([&] {
    hold_slow_connections(service.port, sources, 400 / addresses,
                          "POST /api/generate HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                          "Content-Length: 9000000000\r\n\r\n",
                          100ms, false, stop, reconnects);
  });
  NormalClient normal;
  std::thread client([&] { normal.run(service.port, stop); });
  std::size_t peak_fds = 0;
  double peak_threads = 0;
  for (auto until = clock_type::now() + 15s; clock_type::now() < until;) {
    peak_fds = std::max(peak_fds, open_descriptors(service.pid));
    peak_threads = std::max(peak_threads, std::atof(status_field(service.pid, "Threads").c_str()));
    std::this_thread::sleep_for(200ms);
  }
  stop = true;
  client.join();
  attackers.join();
  std::printf("trickle, 400 refused uploads at a time from %d addresses%s, a byte every 100 ms, 15 s:\n", addresses,
              nofile ? (", open files limited to " + std::to_string(nofile)).c_str() : "");
  std::printf("  service: peak %zu open descriptors, peak %.0f threads, %zu \"Too many open files\" log lines\n",
              peak_fds, peak_threads, lines_with(log, "Too many open files"));
  normal.print("normal client");
  stop_service(service);
  std::filesystem::remove(log);
}

void capacity() {
  using namespace tovrin::service::testing;
  FakeGemini fake;
  std::atomic<bool> stop{false};
  fake.on_generate([&](const httplib::Request&, httplib::Response& res) {
    for (int i = 0; i < 200 && !stop; ++i) std::this_thread::sleep_for(100ms);
    res.set_content(gemini_answer(sample_draft()), "application/json");
  });
  const std::string dir = "/tmp/tovrin-capacity-bench-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/manifest.json") << R"({"version":"1.1.0"})";
  std::ofstream(dir + "/Tovrin_Setup.exe") << std::string(1 << 20, 'x');
  const ServiceChild service = start_service({"--gemini-base", fake.base(), "--model-order", "bench-model", "--manifest",
                                              dir + "/manifest.json", "--installer", dir + "/Tovrin_Setup.exe"});
  const std::string draft = draft_request("AIzaBenchKey").dump();
  const std::string request = "POST /api/generate HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                              "Connection: close\r\nContent-Length: " + std::to_string(draft.size()) + "\r\n\r\n" + draft;
  std::atomic<int> drafted{0};
  std::map<int, int> draft_statuses;
  std::mutex statuses_mutex;
  std::vector<std::thread> drafts;
  for (int i = 0; i < 80; ++i)
    drafts.emplace_back([&, i] {
      while (!stop) {
        const int fd = connect_from(loopback(i / 8), service.port);
        int status = 0;
        if (fd >= 0 && send_all(fd, request)) status = status_of(read_until_closed(fd, 30s));
        if (fd >= 0) ::close(fd);
        {
          std::lock_guard lock(statuses_mutex);
          ++draft_statuses[status];
        }
        ++drafted;
        if (status != 200) std::this_thread::sleep_for(250ms);
      }
    });
  std::this_thread::sleep_for(1s);
  NormalClient normal;
  std::thread client([&] { normal.run(service.port, stop, {"/api/update?version=1.0.0&lang=en", "/Tovrin_Setup.exe"}); });
  std::this_thread::sleep_for(15s);
  stop = true;
  client.join();
  for (auto& t : drafts) t.join();
  std::printf("capacity, 80 drafts at once against a Gemini that answers after 20 s, 15 s:\n  drafts:");
  for (auto [s, n] : draft_statuses) std::printf(" %d x %d", n, s);
  std::printf("\n");
  normal.print("update and installer");
  stop_service(service);
  std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string which = argc > 1 ? argv[1] : "all";
  if (which == "nesting" || which == "all") {
    nesting(1);
    nesting(8);
  }
  if (which == "slow" || which == "all") {
    slow(8);
    slow(64);
  }
  if (which == "trickle" || which == "all") {
    trickle(4, 0);
    trickle(8, 1024);
  }
  if (which == "capacity" || which == "all") capacity();
  return 0;
}
