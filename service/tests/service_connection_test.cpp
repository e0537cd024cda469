// The service's connections under hostile or broken clients, on raw sockets: heads too large,
// a line that never ends, bodies that stall or trickle, bodies in forms that are not taken,
// more connections than allowed, and the ordinary keep-alive and pipelined requests that must
// still work beside all that.

#include <gtest/gtest.h>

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

}  // namespace
