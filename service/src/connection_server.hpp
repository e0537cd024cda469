#pragma once
// The service's HTTP server: libmicrohttpd parses requests, reads bodies and writes answers on
// its event loop (epoll, a few threads), so an open connection costs a socket, not a thread.
// In front of it sits a door of our own: one thread accepts, counts connections in all and per
// client (until the socket is really closed), and watches each new connection's request head
// (peeked, never taken off the socket) until it is whole and well-formed, within a deadline
// and a byte budget; only then is the connection handed to libmicrohttpd. Requests refused
// there, or later, are answered and then drained for a while before the socket is closed, so
// a client still sending can read why. Drafts and model lists, which wait on Google, run on
// worker threads, each kind within a share of its own, while the connection waits suspended.

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

struct MHD_Daemon;
struct MHD_Connection;

namespace tovrin::service {

using LogSink = std::function<void(const std::string&)>;
using steady = std::chrono::steady_clock;

struct ConnectionLimits {
  std::chrono::milliseconds idle_timeout{5'000};       // waiting for a request to begin
  std::chrono::milliseconds read_timeout{5'000};       // silence inside a request
  std::chrono::milliseconds head_deadline{10'000};     // a whole request head
  std::chrono::milliseconds request_deadline{30'000};  // a whole request head and body
  std::chrono::milliseconds write_timeout{10'000};     // the peer not taking any answer bytes
  std::chrono::milliseconds drain_time{5'000};         // reading what a refused client still sends
  std::size_t max_drain_bytes = 16 * 1024 * 1024;
  std::size_t max_head_bytes = 16 * 1024;
  std::size_t max_header_lines = 100;
  std::size_t max_body_bytes = 8 * 1024 * 1024;
  std::size_t max_connections = 1024;
  // One client cannot hold every connection: a slow client with many sockets would shut
  // every other client out.
  std::size_t max_connections_per_client = 8;
  std::size_t max_requests_per_connection = 100;
  // Requests that wait on Google, each kind within its own share, so that neither takes
  // what the other (or the cheap requests, served on the event loop) needs.
  std::size_t max_drafts = 64;
  std::size_t max_model_lists = 16;
  unsigned event_threads = 4;
  // TLS: PEM texts of the certificate chain and its key; both empty for plain HTTP.
  std::string tls_certificate;
  std::string tls_key;
};

struct Header {
  std::string name;
  std::string value;
};

bool same_name(std::string_view a, std::string_view b);  // ASCII case-insensitive

// One request as the routes see it. Header values are exactly as sent; the path and the query
// values are percent-decoded.
struct HttpRequest {
  std::string method;
  std::string path;
  std::string version;
  std::vector<Header> query;
  std::vector<Header> headers;
  std::string body;
  std::string client;  // the client's address, for the log
  steady::time_point started = steady::now();
  std::size_t declared_length = 0;  // the Content-Length, 0 when none
  std::size_t body_bytes_read = 0;  // of it; the route may have moved the body itself away

  const std::string* header(std::string_view name) const;  // the first of that name
  std::size_t header_count(std::string_view name) const;
  std::string param(std::string_view name) const;  // the first of that name, or empty
};

class OpenFile;

struct HttpAnswer {
  int status = 200;
  std::vector<Header> headers;
  std::string body;
  // When set, the body is these bytes of the file instead.
  std::shared_ptr<OpenFile> file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool close = false;  // close the connection after this answer
  std::string log_note;  // added to the access log line

  void set_header(std::string name, std::string value);
  bool has_header(std::string_view name) const;
};

// {"success":false,"error":text} as an answer; the text must be plain ASCII without quotes.
HttpAnswer plain_error(int status, std::string_view text);

// Where a request that passed its head checks is served.
enum class Work { at_once, draft, model_list };

class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  // When the head is whole and before any body byte is read: an answer refuses the request
  // (its body is never read), a Work lets it go on.
  virtual std::variant<HttpAnswer, Work> admit(const HttpRequest& head) = 0;
  // With the whole body. At once runs on the event loop and must not wait on anything; drafts
  // and model lists run on a worker thread. The body may be moved out.
  virtual HttpAnswer serve(HttpRequest& request) = 0;
  // Every answer passes here just before it is sent (common headers, the log line).
  virtual void finish(const HttpRequest& request, HttpAnswer& answer) = 0;
  // A request refused before it could be read whole (its head broken, or too slow); method
  // and path are empty when they could not be read.
  virtual void refused(const std::string& client, std::string_view method, std::string_view path, int status,
                       steady::time_point started) = 0;
};

// Who a connection is counted against: an IPv4 address (an IPv4-mapped IPv6 address counting
// as its IPv4 one), or the /64 network of an IPv6 one (a host is given a whole /64 and can
// send from any address in it).
std::string client_key(const sockaddr* address);

class ConnectionServer {
 public:
  ConnectionServer(RequestHandler& handler, ConnectionLimits limits, LogSink log);
  ~ConnectionServer();
  ConnectionServer(const ConnectionServer&) = delete;
  ConnectionServer& operator=(const ConnectionServer&) = delete;

  // Binds and listens; answers the port bound (useful with port 0).
  std::expected<int, std::string> bind(const std::string& address, int port);
  // Accepts and watches new connections until stop().
  void run();
  // Safe from any thread: ends run() and closes every connection that waits for its client.
  void stop();
  // Waits until no connection is open, at most for the given time; true when none is.
  bool wait_until_idle(std::chrono::milliseconds limit);
  std::size_t open_connections() const;

  struct Door;
  struct Tracked;
  struct Exchange;
  struct Workers;

 private:
  friend struct Door;
  friend struct Callbacks;
  void release(const std::string& client);  // one connection fewer (its socket is closed)
  void hand_over(int fd, const sockaddr_storage& address, socklen_t length, std::string client,
                 std::string shown, steady::time_point first_byte);
  void linger(int fd, std::string client);
  void reap(steady::time_point now);
  // False when libmicrohttpd did not take the answer; the connection is then closed.
  bool queue(MHD_Connection* connection, Exchange& exchange, HttpAnswer answer);

  RequestHandler& handler_;
  ConnectionLimits limits_;
  LogSink log_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  MHD_Daemon* daemon_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::unique_ptr<Door> door_;
  std::unique_ptr<Workers> workers_;
  std::atomic<std::size_t> drafts_{0};
  std::atomic<std::size_t> model_lists_{0};

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t open_ = 0;                              // every counted socket not yet closed
  std::map<std::string, std::size_t> per_client_;     // the same, by client_key
  std::map<int, std::unique_ptr<Tracked>> handed_;    // given to libmicrohttpd, not yet started
  std::map<MHD_Connection*, Tracked*> tracked_;       // libmicrohttpd's connections
  std::vector<std::pair<int, std::string>> to_linger_;  // closed by libmicrohttpd, for the door
};

}  // namespace tovrin::service
