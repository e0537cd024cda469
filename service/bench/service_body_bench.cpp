// What request bodies cost the built tovrin-service, each case on a fresh service process
// against a stand-in Gemini in this process that answers at once:
//
//   many      /api/generate bodies of 80,000 small containers, `[{},{},...]` and
//             `{"0":{},"1":{},...}`: the answer time and the CPU time the service spent;
//   dropped   64 bodies of 1 MB of `{"0":{},...}` from 127.0.0.1 to 127.0.0.8, each connection
//             closed as soon as its body is sent, then a normal client on 127.0.0.9 asks for
//             /api/update every 250 ms for 10 s: its statuses and the service's CPU time;
//   flat      8 MB bodies of `[[],[],...]`, one, 8 and 64 at once (8 per address): the
//             process's peak RSS (VmHWM) against the body bytes in flight;
//   image     a valid draft carrying a 7.9 MB JPEG data URL, one, 8 and 64 at once: the same;
//   escaped   the same draft with every '/' written as "\/", as some JSON writers send it.
//
// Not run by the test command. TOVRIN_SERVICE_BIN in the environment names another build of
// the service to measure (an older one, for a comparison).
//
//   service_body_bench [many|dropped|flat|image|escaped|all] [counts at once=1,8,64]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "service_child.hpp"
#include "service_test_support.hpp"

using namespace tovrin::service::bench;
using namespace tovrin::service::testing;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr double mib = 1024.0 * 1024.0;

// A config file with the Gemini timeout the figures were taken with.
const std::string& config_file() {
  static const std::string path = config_file_with(R"({"gemini_timeout_seconds": 10})");
  return path;
}

ServiceChild start(const FakeGemini& fake) {
  return start_service({"--config", config_file(), "--gemini-base", fake.base(), "--model-order", "bench-model"});
}

void many(const FakeGemini& fake) {
  std::string array = "[";
  std::string object = "{";
  for (int i = 0; i < 80'000; ++i) {
    array += i ? ",{}" : "{}";
    object += (i ? ",\"" : "\"") + std::to_string(i) + "\":{}";
  }
  array += "]";
  object += "}";
  for (const auto& [name, body] : {std::pair{"[{},{},...] of 80,000", array}, std::pair{"{\"0\":{},...} of 80,000", object}}) {
    const ServiceChild service = start(fake);
    const double cpu0 = cpu_ms(service.pid);
    const auto sent = send_at_once(service.port, post_request(body), 1);
    std::printf("many, %s (%zu bytes):%s in %.1f ms, service CPU %.1f ms\n", name, body.size(),
                statuses(sent).c_str(), sent[0].seconds * 1000.0, cpu_ms(service.pid) - cpu0);
    stop_service(service);
  }
}

void dropped(const FakeGemini& fake) {
  std::string object = "{";
  for (int i = 0; object.size() < 1'000'000; ++i) object += (i ? ",\"" : "\"") + std::to_string(i) + "\":{}";
  object += "}";
  const std::string request = post_request(object);
  const ServiceChild service = start(fake);
  const double cpu0 = cpu_ms(service.pid);
  std::vector<std::thread> threads;
  for (int i = 0; i < 64; ++i)
    threads.emplace_back([&, i] {
      const int fd = connect_from("127.0.0." + std::to_string(1 + i / 8), service.port);
      if (fd >= 0) send_all(fd, request);
      if (fd >= 0) ::close(fd);
    });
  for (auto& t : threads) t.join();
  std::map<int, int> counts;
  for (int i = 0; i < 40; ++i) {
    const int fd = connect_from("127.0.0.9", service.port);
    int status = 0;
    if (fd >= 0 && send_all(fd, "GET /api/update HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")) {
      const std::string reply = read_until_closed(fd, 10s);
      status = reply.size() >= 12 ? std::atoi(reply.c_str() + 9) : 0;
    }
    if (fd >= 0) ::close(fd);
    ++counts[status];
    std::this_thread::sleep_for(250ms);
  }
  std::printf("dropped, 64 bodies of %zu bytes sent and left; a normal client's 40 requests over 10 s:", object.size());
  for (auto [status, n] : counts) std::printf(" %d x %d", n, status);
  std::printf("; service CPU %.0f ms\n", cpu_ms(service.pid) - cpu0);
  stop_service(service);
}

void peaks(const FakeGemini& fake, const char* name, const std::string& body, const std::vector<int>& counts) {
  for (int count : counts) {
    const ServiceChild service = start(fake);
    const double idle = status_mib(service.pid, "VmRSS");
    const auto sent = send_at_once(service.port, post_request(body), count);
    double slowest = 0;
    for (const auto& s : sent) slowest = std::max(slowest, s.seconds);
    const double in_flight = static_cast<double>(body.size()) * count / mib;
    std::printf("%s, %d at once:%s; slowest %.2f s; RSS idle %.1f MiB, peak %.1f MiB (bodies in flight %.1f MiB, "
                "bound 2 x that + 16 = %.1f MiB)\n",
                name, count, statuses(sent).c_str(), slowest, idle, status_mib(service.pid, "VmHWM"), in_flight,
                2 * in_flight + 16);
    stop_service(service);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string which = argc > 1 ? argv[1] : "all";
  const std::vector<int> counts = counts_from(argc > 2 ? argv[2] : "1,8,64");
  FakeGemini fake;
  if (which == "many" || which == "all") many(fake);
  if (which == "dropped" || which == "all") dropped(fake);
  if (which == "flat" || which == "all") {
    std::string flat = "[";
    while (flat.size() + 4 < 8'388'000) flat += flat.size() > 1 ? ",[]" : "[]";
    flat += "]";
    peaks(fake, "flat [[],[],...]", flat, counts);
  }
  // Each answer closes its connection: the stand-in's few threads would otherwise each wait 5 s
  // on a kept connection before taking the next one, and drafts past the first few dozen would
  // wait for Gemini past their 10 s.
  fake.on_generate([](const httplib::Request&, httplib::Response& res) {
    res.set_header("Connection", "close");
    res.set_content(gemini_answer(sample_draft()), "application/json");
  });
  auto request = draft_request("AIzaBenchKey");
  // 7.9 MB of base64: some 5.9 MB of JPEG.
  request["image_base64"] = jpeg_data_url(7'900'000 / 4 * 3 - 100);
  if (which == "image" || which == "all") peaks(fake, "draft with a 7.9 MB image", request.dump(), counts);
  if (which == "escaped" || which == "all") {
    // The same draft as a JSON writer that escapes every '/' sends it.
    std::string escaped;
    for (char c : request.dump()) {
      if (c == '/') escaped += '\\';
      escaped += c;
    }
    peaks(fake, "draft with a 7.9 MB image, '/' escaped", escaped, counts);
  }
  return 0;
}
