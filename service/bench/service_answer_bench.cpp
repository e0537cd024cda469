// What Gemini's answers cost the built tovrin-service, each case on a fresh service process
// against a stand-in Gemini in this process that answers every generateContent at once with
// the same body of some 8 MB (just under the answer's size limit):
//
//   nested    4,194,000 '[' and as many ']';
//   flat      `[{},{},...]`, some 2,800,000 empty objects;
//   padded    a valid answer with a draft, its first member an array of 4,190,000 zeros.
//
// Each is asked for by one draft, then 8 and 64 at once (8 per client address): the answer
// statuses, the slowest answer, the service's CPU time and its peak RSS (VmHWM) against the
// answer bytes in flight.
//
// Not run by the test command. TOVRIN_SERVICE_BIN in the environment names another build of
// the service to measure (an older one, for a comparison).
//
//   service_answer_bench [nested|flat|padded|all] [counts at once=1,8,64]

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
constexpr std::size_t answer_bytes = 8'388'000;  // the answer's limit is 8 MiB (8,388,608 bytes)

// A config file with the Gemini timeout the figures were taken with.
const std::string& config_file() {
  static const std::string path = config_file_with(R"({"gemini_timeout_seconds": 120})");
  return path;
}

void measure(FakeGemini& fake, const char* name, const std::string& answer, const std::vector<int>& counts) {
  fake.on_generate([&answer](const httplib::Request&, httplib::Response& res) { res.set_content(answer, "application/json"); });
  for (int count : counts) {
    const ServiceChild service = start_service(
        {"--config", config_file(), "--gemini-base", fake.base(), "--model-order", "bench-model"});
    const double idle = status_mib(service.pid, "VmRSS");
    const double cpu0 = cpu_ms(service.pid);
    const auto sent = send_at_once(service.port, post_request(draft_request("AIzaBenchKey").dump()), count);
    double slowest = 0;
    for (const auto& s : sent) slowest = std::max(slowest, s.seconds);
    std::printf("%s (%zu bytes), %d at once:%s; slowest %.2f s; service CPU %.0f ms; RSS idle %.1f MiB, peak %.1f MiB "
                "(answers in flight %.1f MiB)\n",
                name, answer.size(), count, statuses(sent).c_str(), slowest, cpu_ms(service.pid) - cpu0, idle,
                status_mib(service.pid, "VmHWM"), static_cast<double>(answer.size()) * count / mib);
    stop_service(service);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string which = argc > 1 ? argv[1] : "all";
  const std::vector<int> counts = counts_from(argc > 2 ? argv[2] : "1,8,64");
  FakeGemini fake;
  if (which == "nested" || which == "all")
    measure(fake, "nested [[[...]]]", std::string(answer_bytes / 2, '[') + std::string(answer_bytes / 2, ']'), counts);
  if (which == "flat" || which == "all") {
    std::string flat = "[";
    while (flat.size() + 4 < answer_bytes) flat += flat.size() > 1 ? ",{}" : "{}";
    flat += "]";
    measure(fake, "flat [{},{},...]", flat, counts);
  }
  if (which == "padded" || which == "all") {
    const std::string answer = gemini_answer(sample_draft());
    std::string padded = "{\"padding\":[0";
    while (padded.size() + answer.size() + 2 < answer_bytes) padded += ",0";
    padded += "]," + answer.substr(1);
    measure(fake, "valid answer padded with zeros", padded, counts);
  }
  return 0;
}
