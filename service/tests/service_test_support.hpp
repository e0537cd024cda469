#pragma once
// Shared pieces of the service tests: a stand-in for Google's generative-language API on
// loopback that records what it is sent (and one over HTTPS with a given certificate), the
// service itself running in this process, a JPEG data URL built from the format's first bytes,
// and a raw socket for requests no HTTP client would send.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "generation_service.hpp"

namespace tovrin::service::testing {

using nlohmann::json;
using nlohmann::ordered_json;

inline std::string base64(std::string_view bytes) {
  static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {table[v >> 18], table[v >> 12 & 63], table[v >> 6 & 63], table[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {table[v >> 18], table[v >> 12 & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += {table[v >> 18], table[v >> 12 & 63], table[v >> 6 & 63], '='};
  }
  return out;
}

// SOI, an APP0 "JFIF" segment, a few bytes standing for the scan, EOI: enough for the service,
// which only checks that the data is base64 and starts like a JPEG.
inline std::string jpeg_bytes(std::size_t filler = 64) {
  std::string b = {'\xFF', '\xD8', '\xFF', '\xE0', '\x00', '\x10', 'J', 'F', 'I', 'F', '\x00',
                   '\x01', '\x01', '\x00', '\x00', '\x01', '\x00', '\x01', '\x00', '\x00'};
  for (std::size_t i = 0; i < filler; ++i) b.push_back(static_cast<char>(i * 37 % 251));
  b += {'\xFF', '\xD9'};
  return b;
}

inline std::string jpeg_data_url(std::size_t filler = 64) {
  return "data:image/jpeg;base64," + base64(jpeg_bytes(filler));
}

inline ordered_json draft_request(const std::string& key, ordered_json params = ordered_json::object()) {
  ordered_json p = {{"keyword_count", 30},   {"max_title_length", 80}, {"output_language", "EN_RU"},
                    {"category", "auto"},    {"model_preference", "auto"}, {"syncTitleDesc", true}};
  for (auto& [k, v] : params.items()) p[k] = v;
  return ordered_json{{"user_gemini_key", key}, {"image_base64", jpeg_data_url()}, {"params", p}};
}

// A generateContent answer whose first candidate carries the given draft as JSON text.
inline std::string gemini_answer(const json& draft) {
  return json{{"candidates", json::array({{{"content", {{"role", "model"}, {"parts", json::array({{{"text", draft.dump()}}})}}},
                                            {"finishReason", "STOP"}}})}}
      .dump();
}

inline json sample_draft() {
  return {{"title_en", "Red apples on a wooden table"},
          {"keywords_en", {"apple", "fruit", "red"}},
          {"title_ru", "Красные яблоки на деревянном столе"},
          {"keywords_ru", {"яблоко", "фрукт"}},
          {"category", "food"}};
}

struct SeenRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // with the query, as sent
  httplib::Headers headers;
  httplib::Params params;
  std::string body;
};

// Binds the stand-in to a free port on 127.0.0.1 and starts it listening in `thread`; returns
// the port once it runs.
inline int listen_on_loopback(httplib::Server& server, std::thread& thread) {
  const int port = server.bind_to_any_port("127.0.0.1");
  thread = std::thread([&server] { server.listen_after_bind(); });
  // stop() before the listener runs would be lost and leave the thread listening for ever.
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port;
}

class FakeGemini {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  FakeGemini() {
    server_.Post(R"(/v1beta/models/([^/]+):generateContent)", [this](const auto& req, auto& res) {
      record(req);
      Handler h;
      {
        std::lock_guard lock(mutex_);
        h = on_generate_;
      }
      if (h) h(req, res);
      else res.set_content(gemini_answer(sample_draft()), "application/json");
    });
    server_.Get("/v1beta/models", [this](const auto& req, auto& res) {
      record(req);
      Handler h;
      {
        std::lock_guard lock(mutex_);
        h = on_models_;
      }
      if (h) h(req, res);
      else res.set_content(R"({"models":[]})", "application/json");
    });
    // Writes go out at once, as a real server's do. With Nagle's rule the answer's body (its
    // second write) waits for the client's acknowledgement of the head, which a client that
    // keeps its connection open delays by 40 ms.
    server_.set_tcp_nodelay(true);
    port_ = listen_on_loopback(server_, thread_);
  }
  ~FakeGemini() {
    server_.stop();
    thread_.join();
  }

  void on_generate(Handler h) {
    std::lock_guard lock(mutex_);
    on_generate_ = std::move(h);
  }
  void on_models(Handler h) {
    std::lock_guard lock(mutex_);
    on_models_ = std::move(h);
  }

  std::vector<SeenRequest> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // The model named in each generateContent path, in the order they came.
  std::vector<std::string> models_called() const {
    std::vector<std::string> out;
    for (const auto& r : seen()) {
      const std::string prefix = "/v1beta/models/";
      const auto colon = r.path.rfind(':');
      if (r.path.starts_with(prefix) && colon != std::string::npos) out.push_back(r.path.substr(prefix.size(), colon - prefix.size()));
    }
    return out;
  }
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void record(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    seen_.push_back({req.method, req.path, req.target, req.headers, req.params, req.body});
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  Handler on_generate_;
  Handler on_models_;
  std::vector<SeenRequest> seen_;
};

// An HTTPS stand-in on loopback that serves the given certificate and key and answers every
// generateContent with the sample draft, counting the calls that got through the handshake.
class HttpsGemini {
 public:
  HttpsGemini(X509* cert, EVP_PKEY* key) : server_(cert, key) {
    server_.Post(R"(/v1beta/models/([^/]+):generateContent)", [this](const auto&, auto& res) {
      ++reached_;
      res.set_content(gemini_answer(sample_draft()), "application/json");
    });
    port_ = listen_on_loopback(server_, thread_);
  }
  ~HttpsGemini() {
    server_.stop();
    thread_.join();
  }

  int reached() const { return reached_.load(); }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::SSLServer server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> reached_{0};
};

inline ServiceSettings test_settings(const FakeGemini& fake) {
  ServiceSettings s;
  s.port = 0;
  s.gemini_base_url = fake.base();
  s.gemini = *parse_gemini_base(fake.base());
  s.model_order = {"model-a", "model-b", "model-c"};
  s.gemini_timeout = std::chrono::seconds(10);
  return s;
}

// The service on a free loopback port, its log lines kept for the test to read.
class RunningService {
 public:
  explicit RunningService(ServiceSettings settings)
      : service_(std::move(settings), [this](const std::string& line) {
          std::lock_guard lock(mutex_);
          log_.push_back(line);
        }) {
    auto bound = service_.bind();
    if (!bound) throw std::runtime_error(bound.error());
    port_ = *bound;
    thread_ = std::thread([this] { service_.run(); });
  }
  ~RunningService() {
    service_.stop();
    thread_.join();
    service_.wait_until_idle(std::chrono::seconds(10));
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30);
    c.set_tcp_nodelay(true);
    return c;
  }
  int port() const { return port_; }
  bool wait_until_idle(std::chrono::milliseconds limit) { return service_.wait_until_idle(limit); }
  std::vector<std::string> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  std::string whole_log() const {
    std::string all;
    for (const auto& l : log()) all += l + "\n";
    return all;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
  GenerationService service_;
  std::thread thread_;
  int port_ = 0;
};

// A plain TCP connection to a loopback port, from 127.0.0.1 or another loopback address
// (Linux takes any 127.x.y.z as a source without set-up); an IPv6 address as `to` connects
// over IPv6 (then `from`, when given, is an IPv6 address too).
class RawConnection {
 public:
  explicit RawConnection(int port, const char* from = nullptr, const char* to = "127.0.0.1") {
    const bool v6 = std::string_view(to).find(':') != std::string_view::npos;
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage source{};
    sockaddr_storage target{};
    socklen_t length = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (v6) {
      auto& t = reinterpret_cast<sockaddr_in6&>(target);
      t.sin6_family = AF_INET6;
      t.sin6_port = htons(static_cast<uint16_t>(port));
      ::inet_pton(AF_INET6, to, &t.sin6_addr);
      auto& f = reinterpret_cast<sockaddr_in6&>(source);
      f.sin6_family = AF_INET6;
      if (from != nullptr) ::inet_pton(AF_INET6, from, &f.sin6_addr);
    } else {
      auto& t = reinterpret_cast<sockaddr_in&>(target);
      t.sin_family = AF_INET;
      t.sin_port = htons(static_cast<uint16_t>(port));
      ::inet_pton(AF_INET, to, &t.sin_addr);
      auto& f = reinterpret_cast<sockaddr_in&>(source);
      f.sin_family = AF_INET;
      if (from != nullptr) ::inet_pton(AF_INET, from, &f.sin_addr);
    }
    if (from != nullptr && ::bind(fd_, reinterpret_cast<sockaddr*>(&source), length) != 0)
      throw std::runtime_error("bind failed");
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&target), length) != 0) throw std::runtime_error("connect failed");
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;

  // A fixed send buffer (no growing with the traffic), so that what this side's kernel holds
  // cannot pass for bytes the peer took.
  void limit_send_buffer(int bytes) { ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes); }

  // False once the peer no longer takes bytes (closed or reset).
  bool send(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Everything that arrives until the peer closes, or until nothing came for `quiet`.
  std::string read_all(std::chrono::milliseconds quiet = std::chrono::seconds(10)) {
    std::string got = std::move(pending_);
    pending_.clear();
    char buf[8192];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) {
        timed_out_ = true;
        break;
      }
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

  // One whole answer (head and Content-Length body), waiting as long as it takes up to `limit`.
  std::string read_answer(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    char buf[8192];
    for (;;) {
      const auto head_end = pending_.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::size_t length = 0;
        const std::string head = pending_.substr(0, head_end);
        if (const auto at = head.find("Content-Length: "); at != std::string::npos)
          length = std::stoul(head.substr(at + 16));
        if (pending_.size() >= head_end + 4 + length) {
          std::string answer = pending_.substr(0, head_end + 4 + length);
          pending_.erase(0, answer.size());
          return answer;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        return {};
      }
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }

  bool closed_by_peer() const { return closed_; }
  bool timed_out() const { return timed_out_; }

 private:
  int fd_ = -1;
  std::string pending_;  // read past the last whole answer
  bool closed_ = false;
  bool timed_out_ = false;
};

// The status code of the first answer in a raw reply, or 0.
inline int status_of(const std::string& reply) {
  if (!reply.starts_with("HTTP/1.1 ") || reply.size() < 12) return 0;
  return std::stoi(reply.substr(9, 3));
}

inline std::string body_of(const std::string& reply) {
  const auto end = reply.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

}  // namespace tovrin::service::testing
