#include "connection_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

namespace tovrin::service {

namespace {

using clock = std::chrono::steady_clock;

enum class Broken { none, too_slow, head_too_large, body_too_large };

constexpr std::size_t large_body_bytes = 1024 * 1024;

int poll_one(int fd, short events, std::chrono::milliseconds wait) {
  const auto until = clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now());
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return r;
    return p.revents;
  }
}

void address_of(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  const int r = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                     : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (r != 0) return;
  char host[NI_MAXHOST];
  char serv[NI_MAXSERV];
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    ip = host;
    port = std::atoi(serv);
  }
}

// Who a connection is counted against: an IPv4 address, or the /64 network of an IPv6 one (a
// host is given a whole /64 and can send from any address in it).
std::string client_of(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(addr).sin_addr;
    return "4" + std::string(reinterpret_cast<const char*>(&v4), sizeof v4);
  }
  if (addr.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr;
    const char* bytes = reinterpret_cast<const char*>(&v6);
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return "4" + std::string(bytes + 12, 4);
    return "6" + std::string(bytes, 8);
  }
  return "?";
}

// One client connection as httplib's request processing reads and writes it. Bytes are handed
// out exactly as httplib asks for them (the head one byte at a time, the body in pieces no
// longer than what is left of it), so the head's end is seen here without parsing HTTP.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int fd, const ConnectionLimits& limits) : fd_(fd), limits_(limits) {
    int port = 0;
    address_of(fd_, true, peer_, port);
    if (peer_.empty()) peer_ = "-";
  }

  const std::string& peer() const { return peer_; }

  // True when a request has begun to arrive within the idle time.
  bool wait_for_request(std::chrono::milliseconds idle) {
    if (pos_ < end_) return true;
    const int events = poll_one(fd_, POLLIN, idle);
    if (events <= 0 || !(events & (POLLIN | POLLHUP))) return false;
    return receive() > 0;
  }

  void begin_request() {
    started_ = clock::now();
    deadline_ = started_ + limits_.request_deadline;
    in_head_ = true;
    head_bytes_ = body_bytes_ = 0;
    line_length_ = 0;
    last_ = 0;
    first_line_seen_ = false;
    broken_ = Broken::none;
    written_ = 0;
  }

  Broken broken() const { return broken_; }
  clock::time_point started() const { return started_; }
  std::size_t written() const { return written_; }
  std::size_t body_bytes() const { return body_bytes_; }
  const ConnectionLimits& limits() const { return limits_; }

  bool is_readable() const override {
    if (pos_ < end_) return true;
    return poll_one(fd_, POLLIN, std::min(limits_.read_timeout, left())) > 0;
  }

  bool is_writable() const override { return poll_one(fd_, POLLOUT, limits_.write_timeout) > 0; }

  ssize_t read(char* ptr, std::size_t size) override {
    if (size == 0) return 0;
    if (broken_ != Broken::none) return -1;
    if (pos_ == end_) {
      if (left() <= std::chrono::milliseconds(0)) return fail(Broken::too_slow);
      const int events = poll_one(fd_, POLLIN, std::min(limits_.read_timeout, left()));
      if (events < 0) return -1;
      if (events == 0) return fail(Broken::too_slow);
      const ssize_t got = receive();
      if (got <= 0) return got;
    }
    std::size_t n = std::min(size, end_ - pos_);
    if (in_head_) {
      std::size_t taken = 0;
      while (taken < n) {
        if (++head_bytes_ > limits_.max_head_bytes) {
          if (taken == 0) return fail(Broken::head_too_large);
          break;
        }
        const char c = buf_[pos_ + taken++];
        if (c == '\n') {
          // A line that is only CR LF, after the request line, ends the head.
          if (first_line_seen_ && line_length_ == 1 && last_ == '\r') {
            in_head_ = false;
            break;
          }
          first_line_seen_ = true;
          line_length_ = 0;
        } else {
          ++line_length_;
          last_ = c;
        }
      }
      n = taken;
    } else {
      if (body_bytes_ + n > limits_.max_body_bytes) return fail(Broken::body_too_large);
      body_bytes_ += n;
    }
    std::memcpy(ptr, buf_ + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, std::size_t size) override {
    if (!is_writable()) return -1;
    for (;;) {
      const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) written_ += static_cast<std::size_t>(n);
      return n;
    }
  }

  bool write_all(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = write(data.data(), data.size());
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(fd_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(fd_, false, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  std::chrono::milliseconds left() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - clock::now());
  }

  ssize_t fail(Broken why) {
    broken_ = why;
    return -1;
  }

  ssize_t receive() {
    for (;;) {
      const ssize_t got = ::recv(fd_, buf_, sizeof buf_, MSG_DONTWAIT);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Readable a moment ago but nothing there: wait once more within the same limits.
        const int events = poll_one(fd_, POLLIN, std::min(limits_.read_timeout, left()));
        if (events <= 0) return events == 0 ? fail(Broken::too_slow) : -1;
        continue;
      }
      if (got > 0) {
        pos_ = 0;
        end_ = static_cast<std::size_t>(got);
      }
      return got;
    }
  }

  int fd_;
  const ConnectionLimits& limits_;
  std::string peer_;
  char buf_[16 * 1024];
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  clock::time_point started_ = clock::now();
  clock::time_point deadline_ = started_;
  bool in_head_ = true;
  bool first_line_seen_ = false;
  std::size_t head_bytes_ = 0;
  std::size_t body_bytes_ = 0;
  std::size_t line_length_ = 0;
  char last_ = 0;
  Broken broken_ = Broken::none;
  std::size_t written_ = 0;
};

thread_local bool close_after_answer = false;
thread_local std::size_t expected_body = 0;
thread_local const ConnectionStream* current_stream = nullptr;

std::optional<Refusal> refusal_of(const ConnectionStream& s) {
  switch (s.broken()) {
    case Broken::none: return std::nullopt;
    case Broken::too_slow: return Refusal{408, "The request did not arrive in time."};
    case Broken::head_too_large:
      return Refusal{431, "The request head is larger than " + std::to_string(s.limits().max_head_bytes) + " bytes."};
    case Broken::body_too_large:
      return Refusal{413, "The request is larger than the limit of " + std::to_string(s.limits().max_body_bytes) + " bytes."};
  }
  return std::nullopt;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

// A whole answer written without httplib, for requests it never got to see. The texts are
// our own fixed ASCII, so they need no JSON escaping.
std::string plain_answer(int status, const std::string& text) {
  const std::string body = "{\"success\":false,\"error\":\"" + text + "\"}";
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) +
         "\r\nContent-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n"
         "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Closing a socket with unread bytes makes the kernel send a reset, which can destroy the
// answer before the client reads it; so stop sending, take in what is still coming for a
// moment, then close.
void close_gently(int fd) {
  ::shutdown(fd, SHUT_WR);
  const auto until = clock::now() + std::chrono::milliseconds(500);
  std::size_t drained = 0;
  char sink[4096];
  while (drained < 256 * 1024) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now());
    if (left.count() <= 0 || poll_one(fd, POLLIN, left) <= 0) break;
    const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace

// httplib's own listener never hands over a connection here; its queue needs no threads.
class NoTasks final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()>) override {}
  void shutdown() override {}
};

void close_connection_after_answer() { close_after_answer = true; }

void expect_request_body(std::size_t length) { expected_body = length; }

Router::Router() {
  new_task_queue = [] { return new NoTasks; };
}

Router::~Router() { stop_inert_listener(); }

std::expected<void, std::string> Router::start_inert_listener() {
  if (listener_.joinable()) return {};
  std::string dir = (std::filesystem::temp_directory_path() / "tovrin-service-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) return std::unexpected(std::string("mkdtemp: ") + std::strerror(errno));
  const std::string name = dir + "/l";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  bool ok = fd >= 0 && name.size() < sizeof addr.sun_path;
  if (ok) {
    std::memcpy(addr.sun_path, name.c_str(), name.size() + 1);
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0;
  }
  const int err = errno;
  ::unlink(name.c_str());
  ::rmdir(dir.c_str());
  if (!ok) {
    if (fd >= 0) ::close(fd);
    return std::unexpected(std::string("inert listener: ") + std::strerror(err));
  }
  svr_sock_ = fd;
  listener_ = std::thread([this] { listen_after_bind(); });
  while (!is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return {};
}

void Router::stop_inert_listener() {
  if (!listener_.joinable()) return;
  stop();  // shuts the socket down, which wakes accept()
  listener_.join();
}

std::optional<Refusal> current_refusal() {
  return current_stream == nullptr ? std::nullopt : refusal_of(*current_stream);
}

clock::time_point current_request_start() {
  return current_stream == nullptr ? clock::now() : current_stream->started();
}

std::string current_client_address() { return current_stream == nullptr ? "-" : current_stream->peer(); }

ConnectionServer::ConnectionServer(Router& router, ConnectionLimits limits, LogSink log)
    : router_(router), limits_(limits), log_(std::move(log)) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

ConnectionServer::~ConnectionServer() {
  stop();
  wait_until_idle(std::chrono::seconds(30));
  {
    std::unique_lock lock(mutex_);
    workers_gone_.wait_for(lock, std::chrono::seconds(30), [&] { return workers_ == 0; });
  }
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

std::expected<int, std::string> ConnectionServer::bind(const std::string& address, int port) {
  if (wake_fd_ < 0) return std::unexpected(std::string("eventfd: ") + std::strerror(errno));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int r = ::getaddrinfo(address.c_str(), service.c_str(), &hints, &found); r != 0)
    return std::unexpected("cannot resolve " + address + ": " + ::gai_strerror(r));
  std::string error = "no address to listen on";
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      error = std::strerror(errno);
      continue;
    }
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 128) != 0) {
      error = std::strerror(errno);
      ::close(fd);
      continue;
    }
    listen_fd_ = fd;
    break;
  }
  ::freeaddrinfo(found);
  if (listen_fd_ < 0) return std::unexpected("cannot listen on " + address + " port " + service + ": " + error);
  std::string ip;
  int bound = 0;
  address_of(listen_fd_, false, ip, bound);
  return bound;
}

void ConnectionServer::run() {
  while (!stopping_) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      log_(std::string("accept loop: poll failed: ") + std::strerror(errno));
      return;
    }
    if (fds[1].revents != 0 || stopping_) return;
    if (!(fds[0].revents & POLLIN)) continue;
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof peer;
    const int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        log_(std::string("accept: ") + std::strerror(errno));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      continue;
    }
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    std::string client = client_of(peer);
    {
      std::unique_lock lock(mutex_);
      if (open_.size() >= limits_.max_connections || per_client_[client] >= limits_.max_connections_per_client) {
        if (per_client_[client] == 0) per_client_.erase(client);
        lock.unlock();
        const std::string busy = plain_answer(503, "The service is busy; try again shortly.");
        ::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // No lingering here: the accept loop must not wait on a client it turns away.
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
        continue;
      }
      ++per_client_[client];
      open_.emplace(fd, std::move(client));
      waiting_.push_back(fd);
      // Every idle worker takes one waiting connection; a connection beyond them gets a new
      // worker (there are never more workers than open connections, so never more than the cap).
      if (waiting_.size() > idle_workers_) {
        try {
          std::thread(&ConnectionServer::work, this).detach();
          ++workers_;
        } catch (const std::system_error& e) {
          log_(std::string("cannot start a worker thread: ") + e.what());
          if (workers_ == 0) {
            waiting_.pop_back();
            forget(fd);
            ::close(fd);
            continue;
          }
        }
      }
    }
    work_.notify_one();
  }
}

void ConnectionServer::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_workers_;
    const bool woken = work_.wait_for(lock, std::chrono::minutes(1), [&] { return !waiting_.empty() || stopping_; });
    --idle_workers_;
    if (!woken || (stopping_ && waiting_.empty())) break;
    const int fd = waiting_.front();
    waiting_.pop_front();
    lock.unlock();
    serve(fd);
    lock.lock();
  }
  if (--workers_ == 0) workers_gone_.notify_all();
}

void ConnectionServer::serve(int fd) {
  bool gentle = false;
  {
    ConnectionStream stream(fd, limits_);
    current_stream = &stream;
    for (std::size_t n = 0; n < limits_.max_requests_per_connection && !stopping_; ++n) {
      if (!stream.wait_for_request(limits_.idle_timeout)) break;
      stream.begin_request();
      close_after_answer = false;
      expected_body = 0;
      bool closed = false;
      const bool last = n + 1 == limits_.max_requests_per_connection;
      bool ok = false;
      try {
        ok = router_.process_request(stream, last, closed, nullptr);
      } catch (const std::exception& e) {
        log_(std::string("request processing failed: ") + e.what());
      }
      // A large body was freed with the request; malloc keeps such memory in the thread's
      // arena for ever unless asked to give it back, and eight threads hold eight arenas.
      if (stream.body_bytes() >= large_body_bytes) ::malloc_trim(0);
      if (auto refusal = refusal_of(stream)) {
        // What is left of this request cannot be told apart from a next one.
        if (stream.written() == 0) stream.write_all(plain_answer(refusal->status, refusal->text));
        gentle = true;
        break;
      }
      if (!ok || closed) break;
      if (close_after_answer || stream.body_bytes() < expected_body) {
        gentle = true;
        break;
      }
    }
    current_stream = nullptr;
  }
  finish_connection(fd);
  if (gentle) close_gently(fd);
  else ::close(fd);
}

void ConnectionServer::finish_connection(int fd) {
  std::lock_guard lock(mutex_);
  forget(fd);
  if (open_.empty()) idle_.notify_all();
}

void ConnectionServer::forget(int fd) {
  const auto it = open_.find(fd);
  if (it == open_.end()) return;
  if (const auto count = per_client_.find(it->second); count != per_client_.end() && --count->second == 0)
    per_client_.erase(count);
  open_.erase(it);
}

void ConnectionServer::stop() {
  stopping_ = true;
  if (wake_fd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
  }
  std::lock_guard lock(mutex_);
  for (const auto& [fd, client] : open_) ::shutdown(fd, SHUT_RDWR);
  work_.notify_all();
}

bool ConnectionServer::wait_until_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, limit, [&] { return open_.empty(); });
}

std::size_t ConnectionServer::open_connections() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

}  // namespace tovrin::service
