// What the service itself adds to a draft, and what memory it takes: the built tovrin-service
// runs as a child process against a stand-in Gemini in this process that answers at once. The
// same generateContent request is then timed sent to the stand-in directly, so the difference
// of the medians is the service's own share (request checks, prompt and schema, the second
// connection, reading and cleaning the draft). Not run by the test command.
//
//   service_latency_bench [requests=200]

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gemini_messages.hpp"
#include "service_child.hpp"
#include "service_test_support.hpp"

using namespace tovrin::service;
using namespace tovrin::service::testing;
using namespace tovrin::service::bench;
using clock_type = std::chrono::steady_clock;

namespace {

// Each request on a fresh connection, as the service itself does towards Google.
double time_post(int port, const std::string& path, const std::string& body, httplib::Headers headers = {}) {
  const auto t0 = clock_type::now();
  httplib::Client client("127.0.0.1", port);
  client.set_tcp_nodelay(true);
  const auto r = client.Post(path, headers, body, "application/json");
  const auto t1 = clock_type::now();
  if (!r || r->status != 200) {
    std::fprintf(stderr, "request to %s failed: %s\n", path.c_str(), r ? r->body.c_str() : "no answer");
    std::exit(1);
  }
  return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  FakeGemini fake;
  // Eight clients at once come from one address below, each closing its connection and opening
  // the next at once: more than one address's share while the closed ones are being let go.
  const std::string config = "/tmp/tovrin-latency-bench-" + std::to_string(::getpid()) + ".json";
  std::ofstream(config) << R"({"max_connections_per_address": 64})";
  const ServiceChild service =
      start_service({"--config", config, "--gemini-base", fake.base(), "--model-order", "bench-model"});
  std::remove(config.c_str());
  std::printf("service pid %d on port %d; idle RSS %s\n", service.pid, service.port, status_field(service.pid, "VmRSS").c_str());

  // A preview as the app sends it: a 200 x 200 JPEG is some 10 to 25 KiB.
  const ordered_json request = [] {
    auto r = draft_request("AIzaBenchKey");
    r["image_base64"] = jpeg_data_url(18 * 1024);
    return r;
  }();
  const std::string request_body = request.dump();
  DraftParams params;
  const std::string direct_body = build_generate_body(params, request["image_base64"].get<std::string>().substr(23));
  const std::string direct_path = "/v1beta/models/bench-model:generateContent";
  const httplib::Headers key_header = {{"x-goog-api-key", "AIzaBenchKey"}};

  for (int i = 0; i < 20; ++i) {
    time_post(service.port, "/api/generate", request_body);
    time_post(fake.port(), direct_path, direct_body, key_header);
  }
  std::vector<double> via_service, direct;
  const double cpu_before = cpu_ms(service.pid);
  for (int i = 0; i < requests; ++i) {
    // Interleaved, so both see the same machine load.
    via_service.push_back(time_post(service.port, "/api/generate", request_body));
    direct.push_back(time_post(fake.port(), direct_path, direct_body, key_header));
  }
  const double cpu_per_draft = (cpu_ms(service.pid) - cpu_before) / requests;
  const double ms = 1000.0;
  std::printf("%d drafts, request body %zu bytes\n", requests, request_body.size());
  std::printf("  via the service:   median %.3f ms, p90 %.3f ms\n", percentile(via_service, 0.5) / ms, percentile(via_service, 0.9) / ms);
  std::printf("  stand-in directly: median %.3f ms, p90 %.3f ms\n", percentile(direct, 0.5) / ms, percentile(direct, 0.9) / ms);
  std::printf("  added by the service (difference of medians): %.3f ms\n",
              (percentile(via_service, 0.5) - percentile(direct, 0.5)) / ms);
  std::printf("  the service's CPU time per draft (user + system, independent of other load): %.3f ms\n", cpu_per_draft);
  std::printf("RSS after the sequential drafts: %s (peak %s)\n", status_field(service.pid, "VmRSS").c_str(),
              status_field(service.pid, "VmHWM").c_str());

  // Eight clients at once, as two app windows drafting batches would never even reach.
  constexpr int clients = 8;
  std::atomic<int> done{0};
  const auto t0 = clock_type::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&] {
      for (int i = 0; i < requests / 4; ++i) {
        time_post(service.port, "/api/generate", request_body);
        ++done;
      }
    });
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
  std::printf("%d clients at once: %d drafts in %.2f s (%.0f per second); RSS %s (peak %s), threads %s\n", clients,
              done.load(), seconds, done.load() / seconds, status_field(service.pid, "VmRSS").c_str(),
              status_field(service.pid, "VmHWM").c_str(), status_field(service.pid, "Threads").c_str());

  return stop_service(service) ? 0 : 1;
}
