// The service's connections under hostile or broken clients, on raw sockets: heads too large,
// a line that never ends, bodies that stall or trickle, bodies in forms that are not taken,
// more connections than allowed (in all, per address, per IPv6 network), requests that wait on
// Google taking only their own share, refusals a client can read while it still sends, the
// protocol's own traps, and the ordinary keep-alive and pipelined requests that must still
// work beside all that.

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "service_test_support.hpp"

using namespace tovrin::service;
using namespace tovrin::service::testing;

namespace {

using namespace std::chrono_literals;

ServiceSettings quick_settings(const FakeGemini& fake) {
  auto s = test_settings(fake);
  s.client_timeout = 300ms;
  s.request_deadline = 1500ms;
  s.max_request_bytes = 64 * 1024;
  return s;
}

std::string update_request(const std::string& extra_headers = "") {
  return "GET /api/update?version=1.0.0&lang=en HTTP/1.1\r\nHost: x\r\n" + extra_headers + "\r\n";
}

struct RawCase {
  std::string name;
  std::function<std::string()> request;
  int status;
  std::string error_part;
};
void PrintTo(const RawCase& c, std::ostream* os) { *os << c.name; }

class RawRequest : public ::testing::TestWithParam<RawCase> {};

TEST_P(RawRequest, IsAnsweredAndTheConnectionClosed) {
  FakeGemini fake;
  RunningService service(quick_settings(fake));
  RawConnection c(service.port());
  c.send(GetParam().request());  // the service may close before taking all of it
  const std::string reply = c.read_all();
  EXPECT_TRUE(c.closed_by_peer());
  EXPECT_EQ(status_of(reply), GetParam().status) << reply.substr(0, 300);
  const json body = json::parse(body_of(reply), nullptr, false);
  ASSERT_TRUE(body.is_object()) << reply.substr(0, 300);
  EXPECT_EQ(body["success"], false);
  EXPECT_NE(body["error"].get<std::string>().find(GetParam().error_part), std::string::npos) << body["error"];
  EXPECT_TRUE(fake.seen().empty());
}

std::string post_with(const std::string& headers, const std::string& body = "") {
  return "POST /api/generate HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" + headers + "\r\n" + body;
}

std::string length_of(std::size_t n) { return "Content-Length: " + std::to_string(n) + "\r\n"; }

INSTANTIATE_TEST_SUITE_P(
    Cases, RawRequest,
    ::testing::Values(
        RawCase{"OneHugeHeader", [] { return update_request("X-Big: " + std::string(20000, 'a') + "\r\n"); }, 431, "larger than 16384 bytes"},
        RawCase{"ManySmallHeaders",
                [] {
                  std::string h;
                  for (int i = 0; i < 2000; ++i) h += "X-" + std::to_string(i) + ": v\r\n";
                  return update_request(h);
                },
                431, "larger than 16384 bytes"},
        RawCase{"LineThatNeverEnds", [] { return "GET /api/update?" + std::string(40000, 'q'); }, 431, "larger than 16384 bytes"},
        RawCase{"Chunked", [] { return post_with("Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n"); }, 411, "chunked bodies are not taken"},
        RawCase{"Compressed", [] { return post_with("Content-Encoding: gzip\r\nContent-Length: 4\r\n", "abcd"); }, 415, "Compressed"},
        RawCase{"TwoLengths", [] { return post_with("Content-Length: 2\r\nContent-Length: 40\r\n", "{}"); }, 400, "more than one Content-Length"},
        RawCase{"LengthNotANumber", [] { return post_with("Content-Length: -1\r\n", "{}"); }, 400, "not a number"},
        RawCase{"NoLength", [] { return post_with("", "{}"); }, 411, "needs a Content-Length"},
        RawCase{"LengthOverTheBound", [] { return post_with("Content-Length: 9000000000\r\n"); }, 413, "limit of 65536 bytes"},
        RawCase{"BodyStalls", [] { return post_with("Content-Length: 100\r\n", "{\"user_gemini_key\""); }, 408, "did not arrive in time"},
        RawCase{"HeadStalls", [] { return std::string("GET /api/update HTTP/1.1\r\nHost: x\r\n"); }, 408, "did not arrive in time"}),
    [](const auto& info) { return info.param.name; });

TEST(Connections, ARequestTricklingInIsCutOffAtTheDeadline) {
  FakeGemini fake;
  RunningService service(quick_settings(fake));
  RawConnection c(service.port());
  const std::string request = post_with("Content-Length: 400\r\n", std::string(400, ' '));
  // One byte every 50 ms never stays silent for the 300 ms read timeout, but 400 bytes take
  // longer than the whole request is given.
  std::size_t sent = 0;
  for (; sent < request.size(); ++sent) {
    if (!c.send(request.substr(sent, 1))) break;
    std::this_thread::sleep_for(50ms);
  }
  const std::string reply = c.read_all();
  EXPECT_LT(sent, request.size());
  EXPECT_EQ(status_of(reply), 408) << reply;
  EXPECT_TRUE(c.closed_by_peer());
}

// A client that goes on sending after its request passed a deadline, as one that sends its
// whole request before it reads does: every byte it sends is taken (a client whose send
// fails often never reads at all), then it reads the 408 and the connection's end. Each
// client is quiet around its deadline, so that it is the deadline that answers, not the
// next byte's arrival. The connection is gone soon after, also for a client that falls
// silent for good and keeps its socket open.
struct Send {
  std::chrono::milliseconds after;  // quiet before these bytes
  std::string bytes;
};
struct CutCase {
  std::string name;
  bool kept_connection;  // the request follows one answered on the same connection
  std::vector<Send> sends;
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

std::vector<Send> byte_by_byte(std::string_view text, std::chrono::milliseconds every) {
  std::vector<Send> sends;
  for (char ch : text) sends.push_back({every, std::string(1, ch)});
  return sends;
}

std::vector<Send> joined(std::initializer_list<std::vector<Send>> parts) {
  std::vector<Send> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class CutWhileSending : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutWhileSending, StillReadsThe408AndTheClose) {
  FakeGemini fake;
  auto settings = quick_settings(fake);
  settings.client_timeout = 1s;  // a request is given 1.5 s, its drain after a refusal 1.5 s
  RunningService service(settings);
  RawConnection client(service.port());
  if (GetParam().kept_connection) {
    ASSERT_TRUE(client.send(update_request()));
    ASSERT_EQ(status_of(client.read_answer()), 200);
  }
  const auto& sends = GetParam().sends;
  for (std::size_t i = 0; i < sends.size(); ++i) {
    std::this_thread::sleep_for(sends[i].after);
    ASSERT_TRUE(client.send(sends[i].bytes)) << "send " << i << " of " << sends.size() << " failed: " << std::strerror(errno);
  }
  const std::string reply = client.read_all();
  EXPECT_EQ(status_of(reply), 408) << reply;
  EXPECT_NE(body_of(reply).find("did not arrive in time"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("HTTP/1.1 ", 1), std::string::npos) << reply;
  EXPECT_TRUE(client.closed_by_peer());
  EXPECT_TRUE(service.wait_until_idle(5s));
}

INSTANTIATE_TEST_SUITE_P(
    Deadlines, CutWhileSending,
    ::testing::Values(
        // Quiet from 1.2 s to 1.9 s, across the request's deadline.
        CutCase{"BodyPastTheRequestDeadline", false,
                joined({{{0ms, post_with(length_of(100))}}, byte_by_byte(std::string(12, ' '), 100ms),
                        {{700ms, " "}}, byte_by_byte(std::string(5, ' '), 100ms)})},
        CutCase{"BodyFallsSilentForGood", false, {{0ms, post_with(length_of(100), "{")}}},
        // Quiet for 1.4 s, past the read timeout, and then sending again.
        CutCase{"BodyResumedPastTheReadTimeout", false,
                joined({{{0ms, post_with(length_of(100), "{")}}, {{1400ms, " "}}, byte_by_byte(std::string(5, ' '), 100ms)})},
        // The second head on a kept connection, quiet across its deadline, then whole, and
        // the body begun.
        CutCase{"SecondHeadPastItsDeadline", true,
                joined({{{0ms, "POST /api/generate HTTP/1.1\r\n"}}, byte_by_byte("Host: x\r\nCon", 100ms),
                        {{700ms, "tent-Type: application/json\r\n"}, {100ms, "Content-Length: 100\r\n\r\n"}},
                        byte_by_byte("{    ", 100ms)})}),
    [](const auto& info) { return info.param.name; });

TEST(Connections, StalledClientsDoNotHoldUpOthers) {
  FakeGemini fake;
  auto settings = quick_settings(fake);
  settings.client_timeout = 3s;
  settings.request_deadline = 10s;
  // All from one address here: this is about the workers, not about the share of one client.
  settings.max_connections_per_address = settings.max_connections;
  RunningService service(settings);
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (int i = 0; i < 10; ++i) {
    stalled.push_back(std::make_unique<RawConnection>(service.port()));
    stalled.back()->send(post_with("Content-Length: 1000\r\n", "{"));
  }
  for (int i = 0; i < 5; ++i) {
    const auto r = service.client().Get("/api/update?version=1.0.0&lang=en");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
}

TEST(Connections, BeyondTheCapANewConnectionIsToldTheServiceIsBusy) {
  FakeGemini fake;
  auto settings = quick_settings(fake);
  settings.client_timeout = 5s;
  settings.max_connections = 2;
  RunningService service(settings);
  RawConnection first(service.port());
  RawConnection second(service.port());
  // Both are served (answered, and kept open by keep-alive) before the third arrives.
  for (auto* c : {&first, &second}) {
    ASSERT_TRUE(c->send(update_request()));
    EXPECT_EQ(status_of(c->read_answer()), 200);
  }
  RawConnection third(service.port());
  const std::string reply = third.read_all();
  EXPECT_EQ(status_of(reply), 503) << reply;
  EXPECT_TRUE(third.closed_by_peer());
  EXPECT_EQ(json::parse(body_of(reply))["error"], "The service is busy; try again shortly.");
}

TEST(Connections, OneAddressHoldingManySlowConnectionsDoesNotShutOthersOut) {
  FakeGemini fake;
  auto settings = quick_settings(fake);
  settings.client_timeout = 10s;
  settings.request_deadline = 20s;
  RunningService service(settings);
  // More slow connections from one address than the service has slots, each with a head
  // begun and never finished.
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 70; ++i) {
    slow.push_back(std::make_unique<RawConnection>(service.port(), "127.0.0.2"));
    slow.back()->send("GET /api/update HTTP/1.1\r\nHost: x\r\n");
  }
  const auto turned_away = [&] {
    int n = 0;
    for (auto& c : slow) {
      if (c->closed_by_peer()) continue;
      const std::string reply = c->read_all(100ms);
      if (c->closed_by_peer() && status_of(reply) == 503) ++n;
    }
    return n;
  };
  EXPECT_GT(turned_away(), 0);
  for (const char* from : {"127.0.0.1", "127.0.0.3"}) {
    RawConnection normal(service.port(), from);
    ASSERT_TRUE(normal.send(update_request("Connection: close\r\n")));
    EXPECT_EQ(status_of(normal.read_answer()), 200) << from;
  }
  // Once the address's connections are gone, it is served again.
  slow.clear();
  ASSERT_TRUE(service.wait_until_idle(5s));
  RawConnection again(service.port(), "127.0.0.2");
  ASSERT_TRUE(again.send(update_request("Connection: close\r\n")));
  EXPECT_EQ(status_of(again.read_answer()), 200);
}

// Threads of this process now.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(Connections, SlowHeadsFromManyAddressesCostNoThreadAndShutNobodyOut) {
  FakeGemini fake;
  // The connection limits as shipped: each address within its share, together far more
  // connections than a thread apiece could serve.
  auto settings = test_settings(fake);
  RunningService service(settings);
  const std::size_t threads_before = thread_count();
  constexpr int addresses = 16;
  constexpr std::size_t per_address = 8;
  ASSERT_EQ(settings.max_connections_per_address, per_address);
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int a = 0; a < addresses; ++a) {
    const std::string from = "127.0.0." + std::to_string(10 + a);
    for (std::size_t i = 0; i < per_address; ++i) {
      slow.push_back(std::make_unique<RawConnection>(service.port(), from.c_str()));
      ASSERT_TRUE(slow.back()->send("GET /api/update HTTP/1.1\r\nHost: x\r\nX-Slow: "));
    }
  }
  // Each sends a byte of its head now and then, never silent long enough to be cut, while a
  // normal client asks again and again.
  std::size_t most_threads = 0;
  int answered = 0;
  for (int round = 0; round < 8; ++round) {
    for (auto& c : slow) ASSERT_TRUE(c->send("s")) << "a slow connection was closed";
    RawConnection normal(service.port());
    ASSERT_TRUE(normal.send(update_request("Connection: close\r\n")));
    const std::string reply = normal.read_answer();
    EXPECT_EQ(status_of(reply), 200) << reply;
    answered += status_of(reply) == 200;
    most_threads = std::max(most_threads, thread_count());
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_EQ(answered, 8);
  // None of them was turned away or answered.
  for (auto& c : slow) {
    EXPECT_EQ(c->read_all(1ms), "");
    EXPECT_FALSE(c->closed_by_peer());
  }
  EXPECT_LT(most_threads - threads_before, 8u) << "threads went from " << threads_before << " to " << most_threads;
}

TEST(Connections, KeepAliveAndPipelinedRequestsAreEachAnswered) {
  FakeGemini fake;
  auto settings = quick_settings(fake);
  settings.client_timeout = 10s;
  RunningService service(settings);
  RawConnection c(service.port());
  ASSERT_TRUE(c.send(update_request()));
  EXPECT_EQ(status_of(c.read_answer()), 200);
  EXPECT_FALSE(c.closed_by_peer());
  const std::string draft = draft_request("AIzaKey").dump();
  ASSERT_TRUE(c.send(update_request() + post_with("Content-Length: " + std::to_string(draft.size()) + "\r\n", draft) +
                     update_request("Connection: close\r\n")));
  const std::string replies = c.read_all();
  EXPECT_TRUE(c.closed_by_peer());
  std::vector<int> statuses;
  for (std::size_t at = replies.find("HTTP/1.1 "); at != std::string::npos; at = replies.find("HTTP/1.1 ", at + 1))
    statuses.push_back(std::stoi(replies.substr(at + 9, 3)));
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200}));
  EXPECT_EQ(fake.models_called(), std::vector<std::string>{"model-a"});
}

TEST(Connections, ABodyLeftUnreadNeverPassesForTheNextRequest) {
  FakeGemini fake;
  RunningService service(quick_settings(fake));
  // Each body here is a whole request of its own; answering it would mean the service took
  // the unread body for the next request, and sent Google a key the page never gave it.
  const std::string hidden = "GET /api/models?user_gemini_key=AIzaSmuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  for (const char* head : {
           "OPTIONS /api/generate HTTP/1.1\r\nHost: x\r\nOrigin: tovrin://localhost\r\nContent-Length: ",
           "GET /api/update HTTP/1.1\r\nHost: x\r\nOrigin: https://evil.example\r\nContent-Length: ",
           "GET /api/update?version=1.0.0&lang=en HTTP/1.1\r\nHost: x\r\nContent-Length: ",
           "GET /Tovrin_Setup.exe HTTP/1.1\r\nHost: x\r\nContent-Length: ",
           "GET /api/models HTTP/1.1\r\nHost: x\r\nContent-Length: ",
           "GET /nothing/here HTTP/1.1\r\nHost: x\r\nContent-Length: "}) {
    RawConnection c(service.port());
    c.send(head + std::to_string(hidden.size()) + "\r\n\r\n" + hidden);
    const std::string replies = c.read_all();
    EXPECT_TRUE(c.closed_by_peer()) << head;
    EXPECT_NE(status_of(replies), 0) << head;
    EXPECT_EQ(replies.find("HTTP/1.1 ", 1), std::string::npos) << head << "\n" << replies;
  }
  EXPECT_TRUE(fake.seen().empty());
}

TEST(Connections, AnIdleConnectionIsClosed) {
  FakeGemini fake;
  RunningService service(quick_settings(fake));
  RawConnection c(service.port());
  EXPECT_EQ(c.read_all(), "");
  EXPECT_TRUE(c.closed_by_peer());
}

TEST(Connections, GarbageAndOddBytesGetJsonAnswers) {
  FakeGemini fake;
  RunningService service(quick_settings(fake));
  {
    RawConnection c(service.port());
    c.send("HELLO THERE\r\n\r\n");
    const std::string reply = c.read_all();
    EXPECT_EQ(status_of(reply), 400) << reply;
    EXPECT_EQ(json::parse(body_of(reply), nullptr, false)["success"], false);
  }
  {
    // Bytes that are not UTF-8 in the query and a CR LF smuggled in through percent-encoding.
    RawConnection c(service.port());
    c.send("GET /api/update?version=%FF%FE&lang=%0D%0AX:%201 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string reply = c.read_all();
    EXPECT_EQ(status_of(reply), 200) << reply;
    EXPECT_EQ(reply.find("\r\nX: 1"), std::string::npos);
  }
  for (const auto& line : service.log())
    for (char ch : line) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << line;
}

TEST(Connections, AnUnreadableRequestIsLoggedWithItsClientAndWithoutItsBytes) {
  FakeGemini fake;
  RunningService service(quick_settings(fake));
  // A key pasted where a request line belongs, whole or as its "method".
  const std::vector<std::string> requests = {
      "AIzaSyD4s3cretKeyMaterial0123456789\r\n\r\n",
      "AIzaSyD4s3cretKeyMaterial0123456789 /api/update HTTP/1.1\r\nHost: x\r\n\r\n",
      "AIzaSyD4s3cretKeyMaterial0123456789 HTTP/1.1\r\nHost: x\r\n\r\n",
  };
  for (const auto& request : requests) {
    RawConnection c(service.port());
    c.send(request);
    EXPECT_EQ(status_of(c.read_all()), 400) << request;
  }
  const auto lines = service.log();
  EXPECT_EQ(lines.size(), requests.size()) << service.whole_log();
  for (const auto& line : lines) {
    EXPECT_TRUE(line.starts_with("127.0.0.1 ")) << line;
    EXPECT_EQ(line.find("AIza"), std::string::npos) << line;
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  }
}

TEST(Connections, StopEndsOpenConnectionsThatWaitForTheirClient) {
  FakeGemini fake;
  auto settings = quick_settings(fake);
  // Without the wake-up on stop, these two would wait an hour and the test would hang.
  settings.client_timeout = 3600s;
  settings.request_deadline = 3600s;
  auto service = std::make_unique<RunningService>(settings);
  RawConnection idle(service->port());
  RawConnection midway(service->port());
  midway.send(post_with("Content-Length: 100\r\n", "{"));
  ASSERT_TRUE(idle.send(update_request()));
  EXPECT_EQ(status_of(idle.read_answer()), 200);
  service.reset();
  idle.read_all();
  midway.read_all();
  EXPECT_TRUE(idle.closed_by_peer());
  EXPECT_TRUE(midway.closed_by_peer());
}

// ---------------------------------------------------------------------------------------------
// The protocol's traps: each request is answered once, with the status given, and the first
// status line on the wire is that one (no "100 Continue" ahead of a refusal).

struct ProtocolCase {
  std::string name;
  std::string request;
  int status;
  std::string error_part;  // for a refusal
};
void PrintTo(const ProtocolCase& c, std::ostream* os) { *os << c.name; }

class Protocol : public ::testing::TestWithParam<ProtocolCase> {};

TEST_P(Protocol, AnswersWithTheRightStatusFirst) {
  const auto& c = GetParam();
  FakeGemini fake;
  RunningService service(quick_settings(fake));
  RawConnection conn(service.port());
  conn.send(c.request);
  const std::string reply = conn.read_all(std::chrono::seconds(3));
  EXPECT_EQ(status_of(reply), c.status) << reply.substr(0, 300);
  if (!c.error_part.empty()) {
    const json body = json::parse(body_of(reply), nullptr, false);
    ASSERT_TRUE(body.is_object()) << reply.substr(0, 300);
    EXPECT_NE(body["error"].get<std::string>().find(c.error_part), std::string::npos) << body["error"];
    EXPECT_TRUE(fake.seen().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Protocol,
    ::testing::Values(
        ProtocolCase{"PercentEncodedLength", post_with("Content-Length: %31%30\r\n", "{}"), 400, "not a number"},
        ProtocolCase{"PercentEncodedOrigin", update_request("Origin: tovrin%3A%2F%2Flocalhost\r\nConnection: close\r\n"), 403, "origin"},
        ProtocolCase{"NoContinueBeforeTooLarge", post_with("Expect: 100-continue\r\nContent-Length: 9000000\r\n"), 413, "limit of 65536 bytes"},
        ProtocolCase{"NoContinueBeforeForbidden",
                     post_with("Expect: 100-continue\r\nOrigin: https://evil.example\r\nContent-Length: 10\r\n"), 403, "origin"},
        ProtocolCase{"NoHost", "GET /api/update HTTP/1.1\r\nConnection: close\r\n\r\n", 400, "Host"},
        ProtocolCase{"TwoHosts", "GET /api/update HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, "Host"},
        ProtocolCase{"NulInAHeader", update_request(std::string("X-Note: a\0b\r\n", 13)), 400, "control character"},
        ProtocolCase{"FoldedHeader", update_request("X-Note: a\r\n b\r\n"), 400, "Folded"},
        ProtocolCase{"IdentityInCapitals", update_request("Content-Encoding: IDENTITY\r\nConnection: close\r\n"), 200, ""},
        ProtocolCase{"ContinueForAGoodDraft",
                     post_with("Expect: 100-continue\r\nConnection: close\r\nContent-Length: " +
                                   std::to_string(draft_request("AIzaKey").dump().size()) + "\r\n",
                               draft_request("AIzaKey").dump()),
                     100, ""}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Limits at their edges

TEST(ClientKey, AnIPv6ClientIsItsSlash64AndAMappedIPv4AddressItsIPv4One) {
  const auto v6 = [](const char* text) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, text, &a.sin6_addr);
    return client_key(reinterpret_cast<sockaddr*>(&a));
  };
  const auto v4 = [](const char* text) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, text, &a.sin_addr);
    return client_key(reinterpret_cast<sockaddr*>(&a));
  };
  EXPECT_EQ(v6("2001:db8:1:2::1"), v6("2001:db8:1:2:ffff:ffff:ffff:fffe"));
  EXPECT_NE(v6("2001:db8:1:2::1"), v6("2001:db8:1:3::1"));
  EXPECT_NE(v6("2001:db8:1:2::1"), v6("2001:db9:1:2::1"));
  EXPECT_EQ(v6("::ffff:127.0.0.2"), v4("127.0.0.2"));
  EXPECT_NE(v6("::ffff:127.0.0.2"), v6("::ffff:127.0.0.3"));
  EXPECT_NE(v4("127.0.0.2"), v4("127.0.0.3"));
  EXPECT_NE(v6("::ffff:127.0.0.2"), v6("::1"));
}

// A network of this test's own (a new network namespace with a loopback holding two IPv6 /64
// networks), so that clients can send from several IPv6 addresses; skipped where the process
// may not make one.
bool enter_private_network() {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  return std::system("ip link set lo up && ip -6 addr add fd00:7:7:1::1/64 dev lo nodad && "
                     "ip -6 addr add fd00:7:7:1::2/64 dev lo nodad && ip -6 addr add fd00:7:7:2::1/64 dev lo nodad") == 0;
}

struct CapCase {
  std::string name;
  std::string listen;
  std::vector<std::string> held;  // sources of the connections held open first
  std::string probe;              // source of the last connection
  std::string to;                 // the address connected to
  int status;                     // what the last one is answered
};
void PrintTo(const CapCase& c, std::ostream* os) { *os << c.name; }

class PerAddressCap : public ::testing::TestWithParam<CapCase> {};

TEST_P(PerAddressCap, TakesExactlyTheCapFromOneClient) {
  const auto& c = GetParam();
  if (c.to.find(':') != std::string::npos && c.to != "::1" && !enter_private_network())
    GTEST_SKIP() << "no network namespace of our own here";
  FakeGemini fake;
  auto settings = quick_settings(fake);
  settings.client_timeout = std::chrono::seconds(10);
  settings.request_deadline = std::chrono::seconds(20);
  settings.max_connections_per_address = 3;
  settings.listen_address = c.listen;
  RunningService service(settings);
  std::vector<std::unique_ptr<RawConnection>> held;
  for (const auto& from : c.held) {
    held.push_back(std::make_unique<RawConnection>(service.port(), from.c_str(), c.to.c_str()));
    held.back()->send("GET /api/update HTTP/1.1\r\nHost: x\r\n");
  }
  RawConnection probe(service.port(), c.probe.c_str(), c.to.c_str());
  ASSERT_TRUE(probe.send(update_request("Connection: close\r\n")));
  const std::string reply = probe.read_all(std::chrono::seconds(5));
  EXPECT_EQ(status_of(reply), c.status) << reply.substr(0, 200);
  if (c.status == 503) {
    EXPECT_EQ(json::parse(body_of(reply))["error"], "The service is busy; try again shortly.");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PerAddressCap,
    ::testing::Values(
        CapCase{"TheCapItself", "127.0.0.1", {"127.0.0.2", "127.0.0.2"}, "127.0.0.2", "127.0.0.1", 200},
        CapCase{"OneOverTheCap", "127.0.0.1", {"127.0.0.2", "127.0.0.2", "127.0.0.2"}, "127.0.0.2", "127.0.0.1", 503},
        CapCase{"AnotherAddress", "127.0.0.1", {"127.0.0.2", "127.0.0.2", "127.0.0.2"}, "127.0.0.3", "127.0.0.1", 200},
        CapCase{"MappedIPv4IsItsOwnClient", "::", {"127.0.0.2", "127.0.0.2", "127.0.0.2"}, "127.0.0.3", "127.0.0.1", 200},
        CapCase{"MappedIPv4OverTheCap", "::", {"127.0.0.2", "127.0.0.2", "127.0.0.2"}, "127.0.0.2", "127.0.0.1", 503},
        CapCase{"IPv6LoopbackOverTheCap", "::1", {"::1", "::1", "::1"}, "::1", "::1", 503},
        CapCase{"OneSlash64IsOneClient", "::", {"fd00:7:7:1::1", "fd00:7:7:1::2", "fd00:7:7:1::1"}, "fd00:7:7:1::2",
                "fd00:7:7:1::1", 503},
        CapCase{"AnotherSlash64IsAnotherClient", "::", {"fd00:7:7:1::1", "fd00:7:7:1::2", "fd00:7:7:1::1"},
                "fd00:7:7:2::1", "fd00:7:7:1::1", 200}),
    [](const auto& info) { return info.param.name; });

TEST(Limits, ARefusedUploadStillCountsAgainstItsAddressUntilItsSocketIsClosed) {
  FakeGemini fake;
  auto settings = quick_settings(fake);
  settings.client_timeout = std::chrono::seconds(5);
  settings.request_deadline = std::chrono::seconds(5);
  settings.max_connections_per_address = 2;
  RunningService service(settings);
  // Two uploads refused at their head that go on sending: the service drains them a while
  // before it closes them, and until then they are its connections.
  std::vector<std::unique_ptr<RawConnection>> refused;
  for (int i = 0; i < 2; ++i) {
    refused.push_back(std::make_unique<RawConnection>(service.port(), "127.0.0.2"));
    refused.back()->send(post_with("Content-Length: 9000000\r\n", "{"));
    EXPECT_EQ(status_of(refused.back()->read_answer()), 413);
  }
  RawConnection third(service.port(), "127.0.0.2");
  EXPECT_EQ(status_of(third.read_all(std::chrono::seconds(3))), 503);
  refused.clear();
  ASSERT_TRUE(service.wait_until_idle(std::chrono::seconds(5)));
  RawConnection again(service.port(), "127.0.0.2");
  ASSERT_TRUE(again.send(update_request("Connection: close\r\n")));
  EXPECT_EQ(status_of(again.read_answer()), 200);
}

// A connection server whose every request reads its body, as a draft does, and whose routes
// never look at the Content-Length: the only way to the refusal made while a body is being
// read, since the service's own routes refuse a Content-Length over the limit at the head.
class BodyReadingServer {
 public:
  explicit BodyReadingServer(std::size_t max_body_bytes)
      : server_(route_, limits(max_body_bytes), [](const std::string&) {}) {
    port_ = server_.bind("127.0.0.1", 0).value();
    thread_ = std::thread([this] { server_.run(); });
  }
  ~BodyReadingServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  int served() const { return route_.served; }
  bool wait_until_idle(std::chrono::milliseconds limit) { return server_.wait_until_idle(limit); }

 private:
  struct Route final : RequestHandler {
    std::variant<HttpAnswer, Work> admit(const HttpRequest&) override { return Work::draft; }
    HttpAnswer serve(HttpRequest&) override {
      ++served;
      return {};
    }
    void finish(const HttpRequest&, HttpAnswer&) override {}
    void refused(const std::string&, std::string_view, std::string_view, int, steady::time_point) override {}
    std::atomic<int> served{0};
  };
  static ConnectionLimits limits(std::size_t max_body_bytes) {
    ConnectionLimits l;
    l.max_body_bytes = max_body_bytes;
    l.idle_timeout = l.read_timeout = 1s;
    return l;
  }
  Route route_;
  ConnectionServer server_;
  std::thread thread_;
  int port_ = 0;
};

// A client that sends its whole body before it reads anything, as simple clients do. Its send
// buffer is fixed at 256 KiB, and a receiving socket's buffer grows only as its reader takes
// bytes, so a body of 12 MiB can be sent whole only if the service goes on reading after its
// refusal; then the client must read the refusal.
struct RefusedUpload {
  std::string name;
  bool body_read = false;  // refused while the body is read, not at the head
  std::string version;
  std::string framing;  // the header that gives the body's size
  std::size_t body_bytes;
  int status;
  std::string error_part;
};
void PrintTo(const RefusedUpload& c, std::ostream* os) { *os << c.name; }

class RefusedUploadSentWhole : public ::testing::TestWithParam<RefusedUpload> {};

TEST_P(RefusedUploadSentWhole, StillReadsTheRefusal) {
  const RefusedUpload& c = GetParam();
  FakeGemini fake;
  auto settings = quick_settings(fake);
  // The service waits out a second's silence after the last byte before it closes; the
  // request's deadline leaves the drain its full five seconds.
  settings.client_timeout = 1s;
  settings.request_deadline = 10s;
  std::optional<RunningService> service;
  std::optional<BodyReadingServer> bare;
  if (c.body_read) bare.emplace(settings.max_request_bytes);
  else service.emplace(settings);
  const int port = c.body_read ? bare->port() : service->port();

  // Made before connecting: a connection that stays silent for a second is closed.
  const std::string request = "POST /api/generate " + c.version + "\r\n" + (c.version == "HTTP/1.1" ? "Host: x\r\n" : "") +
                              "Content-Type: application/json\r\n" + c.framing + "\r\n" + std::string(c.body_bytes, ' ');
  RawConnection client(port);
  client.limit_send_buffer(256 * 1024);
  ASSERT_TRUE(client.send(request)) << std::strerror(errno);
  const std::string reply = client.read_all();
  EXPECT_EQ(status_of(reply), c.status) << reply.substr(0, 400);
  EXPECT_NE(body_of(reply).find(c.error_part), std::string::npos) << reply.substr(0, 400);
  EXPECT_TRUE(client.closed_by_peer());
  if (bare) {
    EXPECT_EQ(bare->served(), 0);
  }
  // The drain ends once the client has stopped sending, its connection no longer counted.
  EXPECT_TRUE(c.body_read ? bare->wait_until_idle(5s) : service->wait_until_idle(5s));
}

constexpr std::size_t allowed = 64 * 1024;  // quick_settings' max_request_bytes
constexpr std::size_t far_over = 12 * 1024 * 1024;

INSTANTIATE_TEST_SUITE_P(
    Limits, RefusedUploadSentWhole,
    ::testing::Values(
        RefusedUpload{"LengthJustOverTheLimit", false, "HTTP/1.1", length_of(allowed + 1), allowed + 1, 413, "limit of 65536 bytes"},
        RefusedUpload{"LengthFarOverTheLimit", false, "HTTP/1.1", length_of(far_over), far_over, 413, "limit of 65536 bytes"},
        RefusedUpload{"LengthFarOverTheLimitHttp10", false, "HTTP/1.0", length_of(far_over), far_over, 413, "limit of 65536 bytes"},
        RefusedUpload{"ChunkedRefusedAtTheDoor", false, "HTTP/1.1", "Transfer-Encoding: chunked\r\n", far_over, 411, "chunked bodies are not taken"},
        RefusedUpload{"BodyJustOverTheLimit", true, "HTTP/1.1", length_of(allowed + 1), allowed + 1, 413, "too large"},
        RefusedUpload{"BodyFarOverTheLimit", true, "HTTP/1.1", length_of(far_over), far_over, 413, "too large"},
        RefusedUpload{"BodyFarOverTheLimitHttp10", true, "HTTP/1.0", length_of(far_over), far_over, 413, "too large"}),
    [](const auto& info) { return info.param.name; });

// However long a refused client goes on sending, the drain that lets it read the refusal
// ends: at its byte bound for one that sends without end, at its time bound for one that
// trickles without ever falling silent.
struct EndlessUpload {
  std::string name;
  std::size_t chunk_bytes;
  std::chrono::milliseconds pause;
  std::size_t chunks;
};
void PrintTo(const EndlessUpload& c, std::ostream* os) { *os << c.name; }

class RefusedUploadWithoutEnd : public ::testing::TestWithParam<EndlessUpload> {};

TEST_P(RefusedUploadWithoutEnd, IsCutOff) {
  const EndlessUpload& c = GetParam();
  FakeGemini fake;
  RunningService service(quick_settings(fake));  // drained for 1.5 s at most, 16 MiB at most
  RawConnection client(service.port());
  ASSERT_TRUE(client.send(post_with(length_of(c.chunk_bytes * c.chunks + allowed))));
  const std::string chunk(c.chunk_bytes, ' ');
  std::size_t sent = 0;
  for (; sent < c.chunks && client.send(chunk); ++sent) std::this_thread::sleep_for(c.pause);
  EXPECT_LT(sent, c.chunks);
  EXPECT_TRUE(service.wait_until_idle(5s));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, RefusedUploadWithoutEnd,
    ::testing::Values(EndlessUpload{"SendingAsFastAsItCan", 1024 * 1024, 0ms, 64},   // 64 MiB
                      EndlessUpload{"TricklingForTenSeconds", 1, 100ms, 100}),
    [](const auto& info) { return info.param.name; });

// Drafts wait on Google; however many there are, the cheap routes and the model list keep
// their own share, and a draft beyond its share is told so at once.
TEST(Limits, DraftsTakeOnlyTheirShare) {
  FakeGemini fake;
  std::atomic<bool> release{false};
  fake.on_generate([&](const httplib::Request&, httplib::Response& res) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    res.set_content(gemini_answer(sample_draft()), "application/json");
  });
  auto settings = test_settings(fake);
  settings.max_drafts = 2;
  settings.max_connections = 8;
  RunningService service(settings);
  const std::string draft = draft_request("AIzaKey").dump();
  std::vector<std::unique_ptr<RawConnection>> waiting;
  for (int i = 0; i < 2; ++i) {
    waiting.push_back(std::make_unique<RawConnection>(service.port(), ("127.0.0." + std::to_string(2 + i)).c_str()));
    waiting.back()->send(post_with("Content-Length: " + std::to_string(draft.size()) + "\r\n", draft));
  }
  while (fake.seen().size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  RawConnection extra(service.port(), "127.0.0.4");
  extra.send(post_with("Content-Length: " + std::to_string(draft.size()) + "\r\n", draft));
  const std::string busy = extra.read_answer();
  EXPECT_EQ(status_of(busy), 503) << busy;
  EXPECT_EQ(json::parse(body_of(busy), nullptr, false)["error"], "The service is busy; try again shortly.");
  for (const std::string path : {"/api/update?version=1.0.0&lang=en", "/api/models?user_gemini_key=AIzaKey"}) {
    const auto r = service.client().Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 200) << path << " " << r->body;
  }
  release = true;
  for (auto& c : waiting) EXPECT_EQ(status_of(c->read_answer()), 200);
}

}  // namespace
