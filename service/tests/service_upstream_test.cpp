// The service against a Gemini that misbehaves on the wire: a stand-in on a raw socket that
// answers with whatever bytes a case scripts (a status line of 30,000 bytes, header lines or
// interim 100 Continue answers without end, a body that trickles or never ends, pages of a
// model list that come slowly with a fresh page token each time). Each draft or model list
// must end with the service's own error within its one deadline, the service must close the
// connection it gave up on, and it must go on serving.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "gemini_messages.hpp"
#include "service_test_support.hpp"

using namespace tovrin::service;
using namespace tovrin::service::testing;
using namespace std::chrono_literals;

namespace {

constexpr const char* user_key = "AIzaSyUpstreamKey-0123456789_abcdefghijk";

// One connection of the stand-in as a case's script sees it.
class Wire {
 public:
  explicit Wire(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}

  // False once the service has closed its side (or the stand-in is stopping).
  bool send(std::string_view data) {
    if (stopping_ || peer_gone()) return false;
    while (!data.empty()) {
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        gone_ = true;
        return false;
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Waits up to `pause` for the service to close its side; true when it did.
  bool closed_within(std::chrono::milliseconds pause) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(pause.count())) > 0) {
      char c;
      if (::recv(fd_, &c, 1, MSG_PEEK) <= 0) gone_ = true;
    }
    return gone_ || stopping_;
  }
  // Closes the connection without a byte of answer.
  void close_now() {
    ::shutdown(fd_, SHUT_RDWR);
    gone_ = true;
  }
  // Keeps the connection open without a byte until the service closes it.
  void hold() {
    while (!closed_within(50ms)) {
    }
  }
  bool gone() const { return gone_; }

 private:
  bool peer_gone() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
      char c;
      if (::recv(fd_, &c, 1, MSG_PEEK) <= 0) gone_ = true;
    }
    return gone_;
  }

  int fd_;
  const std::atomic<bool>& stopping_;
  bool gone_ = false;
};

struct WireRequest {
  std::string head;  // request line and headers
  std::string target;
  std::string body;
};

// A Gemini stand-in on a plain socket: every request read whole, then answered by the script;
// every connection on its own thread; a count of the connections the service closed.
class RawGemini {
 public:
  using Script = std::function<void(const WireRequest&, Wire&)>;

  explicit RawGemini(Script script) : script_(std::move(script)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      throw std::runtime_error("stand-in could not listen");
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~RawGemini() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    for (auto& t : connections_) t.join();
    ::close(listen_fd_);
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<WireRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t connections() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
  }
  // Waits until `count` connections have been closed by the service, or the guard ran out
  // (so a broken service fails the test instead of hanging it); answers the count.
  int wait_for_closed(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 60s, [&] { return closed_by_service_ >= count; });
    return closed_by_service_;
  }

 private:
  void accept_loop() {
    for (;;) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    Wire wire(fd, stopping_);
    std::string pending;
    char buf[16384];
    while (!stopping_ && !wire.gone()) {
      // One request: the head, then as many body bytes as it declares.
      std::size_t head_end;
      while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
        if (wire.closed_within(50ms) && wire.gone()) break;
        if (stopping_) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
      }
      if (head_end == std::string::npos) break;
      WireRequest request;
      request.head = pending.substr(0, head_end);
      request.target = request.head.substr(0, request.head.find("\r\n"));
      std::size_t body = 0;
      if (const auto at = request.head.find("Content-Length: "); at != std::string::npos)
        body = std::stoul(request.head.substr(at + 16));
      while (pending.size() < head_end + 4 + body) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
      }
      request.body = pending.substr(head_end + 4, body);
      pending.erase(0, std::min(pending.size(), head_end + 4 + body));
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      script_(request, wire);
    }
    const bool by_service = !stopping_;
    ::close(fd);
    std::lock_guard lock(mutex_);
    if (by_service) ++closed_by_service_;
    changed_.notify_all();
  }

  Script script_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread> connections_;
  std::vector<WireRequest> requests_;
  int closed_by_service_ = 0;
};

std::string answer_200(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

ServiceSettings settings_for(const std::string& base, std::chrono::milliseconds timeout) {
  ServiceSettings s;
  s.port = 0;
  s.gemini_base_url = base;
  s.gemini = *parse_gemini_base(base);
  s.model_order = {"model-a", "model-b"};
  s.gemini_timeout = timeout;
  return s;
}

json answer_of(const httplib::Result& r) { return r ? json::parse(r->body, nullptr, false) : json(); }

const std::string too_large = "Gemini's answer was too large.";
const std::string too_slow = "Gemini did not answer in time.";

struct HostileCase {
  std::string name;
  RawGemini::Script script;
  int status;
  std::string error;
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileGemini : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileGemini, EndsTheDraftWithinItsDeadlineAndClosesTheConnection) {
  const auto& c = GetParam();
  RawGemini gemini(c.script);
  RunningService service(settings_for(gemini.base(), 1500ms));
  const auto r = service.client().Post("/api/generate", draft_request(user_key).dump(), "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, c.status) << r->body;
  EXPECT_EQ(answer_of(r), (json{{"success", false}, {"error", c.error}}));
  // The service gave the connection up rather than leaving it to the stand-in.
  EXPECT_EQ(gemini.wait_for_closed(1), 1);
  // One call to Google: a broken answer is no rate limit to move on from.
  EXPECT_EQ(gemini.requests().size(), 1u);

  // Still serving, and drafting again on a fresh connection.
  const auto update = service.client().Get("/api/update");
  ASSERT_TRUE(update);
  EXPECT_EQ(update->status, 200);
  const auto again = service.client().Post("/api/generate", draft_request(user_key).dump(), "application/json");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, c.status);
  EXPECT_EQ(gemini.wait_for_closed(2), 2);
  EXPECT_EQ(service.whole_log().find(user_key), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileGemini,
    ::testing::Values(
        HostileCase{"StatusLineOf30000Bytes",
                    [](const WireRequest&, Wire& w) {
                      if (w.send("HTTP/1.1 200 " + std::string(30'000, 'x') + "\r\n")) w.hold();
                    },
                    502, too_large},
        HostileCase{"HeaderLinesWithoutEnd",
                    [](const WireRequest&, Wire& w) {
                      if (!w.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n")) return;
                      for (int i = 0; w.send("X-Filler-" + std::to_string(i) + ": " + std::string(40, 'f') + "\r\n"); ++i) {
                      }
                    },
                    502, too_large},
        HostileCase{"ContinueWithoutEnd",
                    [](const WireRequest&, Wire& w) {
                      while (w.send("HTTP/1.1 100 Continue\r\n\r\n")) {
                      }
                    },
                    502, too_large},
        HostileCase{"HeaderLinesSlowly",
                    [](const WireRequest&, Wire& w) {
                      if (!w.send("HTTP/1.1 200 OK\r\n")) return;
                      for (int i = 0; w.send("X-Slow-" + std::to_string(i) + ": 1\r\n") && !w.closed_within(100ms); ++i) {
                      }
                    },
                    504, too_slow},
        HostileCase{"ContinueSlowly",
                    [](const WireRequest&, Wire& w) {
                      while (w.send("HTTP/1.1 100 Continue\r\n\r\n") && !w.closed_within(100ms)) {
                      }
                    },
                    504, too_slow},
        HostileCase{"BodyTrickling",
                    [](const WireRequest&, Wire& w) {
                      if (!w.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n"))
                        return;
                      while (w.send(" ") && !w.closed_within(100ms)) {
                      }
                    },
                    504, too_slow},
        HostileCase{"NoAnswerAtAll", [](const WireRequest&, Wire& w) { w.hold(); }, 504, too_slow},
        HostileCase{"BodyDeclaredTooLarge",
                    [](const WireRequest&, Wire& w) {
                      if (w.send("HTTP/1.1 200 OK\r\nContent-Length: 9000000000\r\n\r\n{")) w.hold();
                    },
                    502, too_large},
        HostileCase{"ChunkedBodyWithoutEnd",
                    [](const WireRequest&, Wire& w) {
                      if (!w.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
                      const std::string chunk = "4000\r\n" + std::string(0x4000, ' ') + "\r\n";
                      while (w.send(chunk)) {
                      }
                    },
                    502, too_large}),
    [](const auto& info) { return info.param.name; });

std::string model_page(int page, bool fresh_token) {
  json models = json::array({{{"name", "models/gemini-2.5-flash"}, {"displayName", "Gemini 2.5 Flash"}},
                             {{"name", "models/gemini-2.0-flash"}, {"displayName", "Gemini 2.0 Flash"}}});
  models.push_back({{"name", "models/page-" + std::to_string(page % 3)}});
  json body = {{"models", models}};
  if (fresh_token) body["nextPageToken"] = "token-" + std::to_string(page + 1);
  return body.dump();
}

// Pages without end, each with a token never seen before: the walk stops at its page limit and
// lists each model once.
TEST(HostileModelList, PagesWithFreshTokensListEachModelOnce) {
  std::atomic<int> pages{0};
  RawGemini gemini([&](const WireRequest&, Wire& w) { w.send(answer_200(model_page(pages++, true))); });
  RunningService service(settings_for(gemini.base(), 10s));
  const auto r = service.client().Get(std::string("/api/models?user_gemini_key=") + user_key);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(answer_of(r)["data"], json::parse(R"([
      {"id":"gemini-2.5-flash","display_name":"Gemini 2.5 Flash"},
      {"id":"gemini-2.0-flash","display_name":"Gemini 2.0 Flash"},
      {"id":"page-0","display_name":"page-0"},
      {"id":"page-1","display_name":"page-1"},
      {"id":"page-2","display_name":"page-2"}])"));
  EXPECT_EQ(gemini.requests().size(), 20u);
}

// Pages that each come slowly, with a fresh token each time: one deadline covers the whole walk,
// so it ends with the timeout after the pages that fit in it, not one timeout per page.
TEST(HostileModelList, SlowPagesShareOneDeadline) {
  std::atomic<int> pages{0};
  RawGemini gemini([&](const WireRequest&, Wire& w) {
    // Each page is held back for a third of the deadline, then trickles out.
    if (w.closed_within(400ms)) return;
    const std::string answer = answer_200(model_page(pages++, true));
    const std::size_t half = answer.size() / 2;
    if (w.send(answer.substr(0, half)) && !w.closed_within(100ms)) w.send(answer.substr(half));
  });
  RunningService service(settings_for(gemini.base(), 1200ms));
  const auto r = service.client().Get(std::string("/api/models?user_gemini_key=") + user_key);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 504) << r->body;
  EXPECT_EQ(answer_of(r), (json{{"success", false}, {"error", too_slow}}));
  // Every page takes over 400 ms of the 1200: at most three can have been asked for in time.
  EXPECT_LE(gemini.requests().size(), 3u);
  EXPECT_GE(gemini.wait_for_closed(1), 1);
  const auto update = service.client().Get("/api/update");
  ASSERT_TRUE(update);
  EXPECT_EQ(update->status, 200);
}

// The fallback to the next model on a rate limit shares the draft's one deadline too.
TEST(HostileDraft, ModelsTriedInTurnShareOneDeadline) {
  RawGemini gemini([&](const WireRequest& req, Wire& w) {
    if (w.closed_within(1200ms)) return;
    const std::string body = R"({"error":{"code":429,"message":"slow quota","status":"RESOURCE_EXHAUSTED"}})";
    if (req.target.find("model-a") != std::string::npos)
      w.send("HTTP/1.1 429 Too Many Requests\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    else
      w.send(answer_200(gemini_answer(sample_draft())));
  });
  RunningService service(settings_for(gemini.base(), 2000ms));
  const auto r = service.client().Post("/api/generate", draft_request(user_key).dump(), "application/json");
  ASSERT_TRUE(r);
  // model-a's 429 came after 1200 ms; model-b would answer after 1200 more, past the 2000.
  EXPECT_EQ(r->status, 504) << r->body;
  EXPECT_EQ(answer_of(r)["error"], too_slow);
  ASSERT_EQ(gemini.requests().size(), 2u);
}

// Google's reasons for giving no draft reach the page and the log without the caller's key.
TEST(HostileDraft, ReasonsThatEchoTheKeyAreRedacted) {
  FakeGemini fake;
  std::atomic<int> calls{0};
  fake.on_generate([&](const httplib::Request& req, httplib::Response& res) {
    const std::string key = req.get_header_value("x-goog-api-key");
    const json body = calls++ == 0 ? json{{"promptFeedback", {{"blockReason", "BLOCKED " + key}}}}
                                   : json{{"candidates", {{{"finishReason", "OTHER " + key}}}}};
    res.set_content(body.dump(), "application/json");
  });
  auto settings = test_settings(fake);
  RunningService service(settings);
  const auto blocked = service.client().Post("/api/generate", draft_request(user_key).dump(), "application/json");
  const auto stopped = service.client().Post("/api/generate", draft_request(user_key).dump(), "application/json");
  ASSERT_TRUE(blocked);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(answer_of(blocked)["error"], "Gemini refused the image (BLOCKED [redacted]).");
  EXPECT_EQ(answer_of(stopped)["error"], "Gemini stopped without a draft (OTHER [redacted]).");
  EXPECT_EQ(service.whole_log().find("AIza"), std::string::npos) << service.whole_log();
}

// Answers past the bounds of what is read as JSON (too deep, or too many values however small
// the body) end as answers that are not JSON do, without a draft, and the service drafts on.
TEST(HostileDraft, AnswersPastTheReadingBoundsEndAsUnreadable) {
  const auto padded = [](const std::string& object_text, const std::string& value) {
    return "{\"padding\":" + value + "," + object_text.substr(1);
  };
  std::string zeros = "[0";
  for (std::size_t i = 1; i < max_answer_values; ++i) zeros += ",0";
  zeros += "]";
  const std::string too_deep = std::string(max_answer_nesting, '[') + std::string(max_answer_nesting, ']');
  const std::string answer = gemini_answer(sample_draft());
  json padded_draft = json::parse(answer);
  padded_draft["candidates"][0]["content"]["parts"][0]["text"] = padded(sample_draft().dump(), zeros);
  const std::string error = R"({"error":{"code":400,"message":"API key not valid.","status":"INVALID_ARGUMENT"}})";

  struct Case {
    std::string name;
    bool draft;  // else a model list
    int google_status;
    std::string body;
    std::string error;
  };
  FakeGemini fake;
  RunningService service(test_settings(fake));
  for (const auto& c : std::vector<Case>{
           {"AnswerOfTooManyValues", true, 200, padded(answer, zeros), "Gemini's answer could not be read."},
           {"AnswerTooDeep", true, 200, padded(answer, too_deep), "Gemini's answer could not be read."},
           {"DraftOfTooManyValues", true, 200, padded_draft.dump(), "Gemini's draft was not valid JSON."},
           {"ErrorOfTooManyValues", true, 400, padded(error, zeros), "Gemini answered with HTTP status 400."},
           {"ModelPageOfTooManyValues", false, 200, padded(R"({"models":[{"name":"models/gemini-2.5-flash"}]})", zeros),
            "Google's model list could not be read."},
       }) {
    const auto respond = [&c](const httplib::Request&, httplib::Response& res) {
      res.status = c.google_status;
      res.set_content(c.body, "application/json");
    };
    fake.on_generate(c.draft ? FakeGemini::Handler(respond) : nullptr);
    fake.on_models(c.draft ? nullptr : FakeGemini::Handler(respond));
    const auto r = c.draft ? service.client().Post("/api/generate", draft_request(user_key).dump(), "application/json")
                           : service.client().Get(std::string("/api/models?user_gemini_key=") + user_key);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, 502) << c.name << ": " << r->body.substr(0, 200);
    EXPECT_EQ(answer_of(r), (json{{"success", false}, {"error", c.error}})) << c.name;

    fake.on_generate(nullptr);
    const auto again = service.client().Post("/api/generate", draft_request(user_key).dump(), "application/json");
    ASSERT_TRUE(again) << c.name;
    EXPECT_EQ(again->status, 200) << c.name;
  }
}

// Connections to Google are kept for the next draft rather than opened anew each time.
TEST(HostileDraft, OneConnectionServesDraftsInTurn) {
  RawGemini gemini([](const WireRequest&, Wire& w) { w.send(answer_200(gemini_answer(sample_draft()))); });
  RunningService service(settings_for(gemini.base(), 10s));
  for (int i = 0; i < 3; ++i) {
    const auto r = service.client().Post("/api/generate", draft_request(user_key).dump(), "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
  }
  EXPECT_EQ(gemini.requests().size(), 3u);
  EXPECT_EQ(gemini.connections(), 1u);
}

// A kept connection that Google closes after reading a request, before any answer: the request
// goes again on a fresh connection, its body whole from the first byte.
TEST(HostileDraft, ABodyCutOffWithItsConnectionIsSentAgainWhole) {
  std::atomic<int> seen{0};
  RawGemini gemini([&](const WireRequest&, Wire& w) {
    if (seen++ == 1) return w.close_now();
    w.send(answer_200(gemini_answer(sample_draft())));
  });
  RunningService service(settings_for(gemini.base(), 10s));
  // Larger than what curl sends of a body at a time.
  auto request = draft_request(user_key);
  request["image_base64"] = jpeg_data_url(300 * 1024);
  for (int i = 0; i < 2; ++i) {
    const auto r = service.client().Post("/api/generate", request.dump(), "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
  }
  const auto requests = gemini.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(gemini.connections(), 2u);
  EXPECT_EQ(requests[2].body, requests[0].body);
  const json sent = json::parse(requests[2].body, nullptr, false);
  ASSERT_FALSE(sent.is_discarded());
  EXPECT_EQ(sent["contents"][0]["parts"][1]["inline_data"]["data"], base64(jpeg_bytes(300 * 1024)));
}

// ---------------------------------------------------------------------------------------------
// TLS: Google's certificate is checked against the authorities the system trusts (a test's own
// authority named by SSL_CERT_FILE, as OpenSSL's defaults take it) and against its host name.

struct Certificate {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = X509_new();
  ~Certificate() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `name` (the CA's own when issuer is null) valid for the next hour.
void make_certificate(Certificate& c, const char* common_name, const Certificate* issuer, const char* alt_names) {
  static long serial = 1;
  X509_set_version(c.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.cert), serial++);
  X509_gmtime_adj(X509_getm_notBefore(c.cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(c.cert), 3600);
  X509_set_pubkey(c.cert, c.key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(c.cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer ? issuer->cert : c.cert;
  X509_set_issuer_name(c.cert, X509_get_subject_name(signer));
  if (issuer == nullptr) {
    add_extension(c.cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(c.cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(c.cert, signer, NID_subject_alt_name, alt_names);
  }
  X509_sign(c.cert, issuer ? issuer->key : c.key, EVP_sha256());
}

TEST(GeminiTls, TakesACertificateFromATrustedAuthorityForTheHostOnly) {
  Certificate authority;
  make_certificate(authority, "Tovrin test authority", nullptr, nullptr);
  char ca_path[] = "/tmp/tovrin-upstream-ca-XXXXXX";
  const int fd = ::mkstemp(ca_path);
  FILE* ca_file = ::fdopen(fd, "w");
  PEM_write_X509(ca_file, authority.cert);
  std::fclose(ca_file);
  const char* before = std::getenv("SSL_CERT_FILE");
  const std::string saved = before ? before : "";
  ::setenv("SSL_CERT_FILE", ca_path, 1);

  struct Case {
    std::string name;
    std::string alt_names;
    int status;
  };
  for (const auto& c : std::vector<Case>{{"ForThisHost", "IP:127.0.0.1", 200},
                                         {"ForAnotherHost", "DNS:generativelanguage.example", 502}}) {
    Certificate server;
    make_certificate(server, "server", &authority, c.alt_names.c_str());
    HttpsGemini tls(server.cert, server.key);
    RunningService service(settings_for(tls.base(), 10s));
    const auto r = service.client().Post("/api/generate", draft_request(user_key).dump(), "application/json");
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name << ": " << r->body;
    EXPECT_EQ(tls.reached(), c.status == 200 ? 1 : 0) << c.name;
    if (c.status != 200) {
      EXPECT_EQ(answer_of(r)["error"], "Gemini could not be reached.") << c.name;
    }
  }
  if (before) ::setenv("SSL_CERT_FILE", saved.c_str(), 1);
  else ::unsetenv("SSL_CERT_FILE");
  std::remove(ca_path);
}

}  // namespace
