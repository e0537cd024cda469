/*
 * Runs an HTTP/1.x server whose own door thread accepts every connection, counts it in all and per
 * client, and for plain connections peeks at the first request head and checks it before passing
 * the socket to libmicrohttpd with MHD_add_connection. From there, libmicrohttpd's callbacks build
 * an Exchange for each request on the connection's Tracked record and ask the handler to admit it.
 * The answer is then queued at once, or the connection is suspended while a Workers thread makes
 * it and resumed to send it. handed_, tracked_, per_client_, open_ and to_linger_ are shared under
 * mutex_. On each tick the door enforces head deadlines itself and reap() enforces the rest, and
 * sockets closed with body bytes unread come back to the door as duplicates to be drained. The
 * calls go in the order bind(), then run() (blocking in the door), then stop().
 */
#include "connection_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "release_files.hpp"

namespace tovrin::service {

namespace {

// Requests that read at least this much body (1 MiB) trigger malloc_trim once they complete.
constexpr std::size_t large_body_bytes = 1024 * 1024;
// The door's epoll_wait timeout while anything is watched or open, and the spacing of
// check_deadlines and reap, so deadlines are kept to within about 25 ms.
constexpr auto tick = std::chrono::milliseconds(25);

// Lowercases ASCII letters only, independent of locale; same_name compares names through it.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The token characters allowed in a header name; is_token requires a non-empty run of them before
// the colon.
bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_tchar); }

// Strips only spaces and tabs, the optional blanks around a header value; other control characters
// stay and are refused later.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string address_text(const sockaddr* a) {
  char host[NI_MAXHOST];
  const socklen_t length = a->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (::getnameinfo(a, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return "-";
  std::string text = host;
  if (text.starts_with("::ffff:") && text.find('.') != std::string::npos) text.erase(0, 7);
  return text;
}

// The text is placed into the JSON string as it is, with no escaping, so callers pass fixed
// messages without quotes or backslashes. Content-Length is counted from the finished body.
std::string whole_answer_text(int status, std::string_view reason, std::string_view text) {
  const std::string body = "{\"success\":false,\"error\":\"" + std::string(text) + "\"}";
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\nContent-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n"
         "X-Content-Type-Options: nosniff\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Only the statuses this file can refuse with on its own have a reason phrase; any other status,
// including one from the handler put through wire_text, gets "Error".
std::string_view reason_of(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

// Written straight to a socket nobody else writes to; a short answer fits the socket's buffer.
void send_text(int fd, std::string_view whole) {
  // MSG_DONTWAIT keeps the door and event threads from blocking, and MSG_NOSIGNAL turns a vanished
  // peer into an error instead of SIGPIPE. The result is ignored, so a failed or partial write
  // just leaves the client without the answer.
  [[maybe_unused]] const auto n = ::send(fd, whole.data(), whole.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// A complete refusal with the fixed JSON error body and Connection: close, for a socket that
// libmicrohttpd has not written to.
void send_now(int fd, int status, std::string_view text) { send_text(fd, whole_answer_text(status, reason_of(status), text)); }

// An answer with its own headers as it goes on the wire, the connection closed after it.
std::string wire_text(const HttpAnswer& answer) {
  // The answer's own Connection and Content-Length headers are dropped, so exactly one of each
  // goes out, with the length taken from body; a file answer's contents are not included.
  std::string whole = "HTTP/1.1 " + std::to_string(answer.status) + " " + std::string(reason_of(answer.status)) + "\r\n";
  for (const auto& h : answer.headers)
    if (!same_name(h.name, "Connection") && !same_name(h.name, "Content-Length")) whole += h.name + ": " + h.value + "\r\n";
  return whole + "Connection: close\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\n\r\n" + answer.body;
}

// Sent with every 408, whether the door or reap() decides it.
const std::string timed_out_text = "The request did not arrive in time.";
// Sent with 503 when the connection caps or the draft and model-list slots are full.
const std::string busy_text = "The service is busy; try again shortly.";

// What is wrong with a whole request head (up to and with its empty line), if anything.
struct HeadFault {
  // Zero means the head passed every check; method and path are filled in as soon as the request
  // line parses, so even a refusal can be logged with them.
  int status = 0;
  std::string text;
  std::string method;  // when the request line could be read
  std::string path;
};

// Splits the head, which look() passes ending in its blank line, into CRLF lines: "GET /
// HTTP/1.1\r\nHost: x\r\n\r\n" gives "GET / HTTP/1.1", "Host: x" and "". The checks then run from
// the bytes up to the request line and then the headers, and the first failure decides the status.
HeadFault check_head(std::string_view head, const ConnectionLimits& limits) {
  HeadFault fault;
  // Returns a copy of fault, so the method and path already parsed go out with the refusal.
  const auto refuse = [&](int status, std::string text) {
    fault.status = status;
    fault.text = std::move(text);
    return fault;
  };
  const std::string unreadable = "The request could not be read.";
  std::vector<std::string_view> lines;
  // Every line, the last included, must end in CRLF; a head cut off mid-line is unreadable.
  for (std::size_t at = 0; at < head.size();) {
    const std::size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos) return refuse(400, unreadable);
    lines.push_back(head.substr(at, end - at));
    at = end + 2;
  }
  // A CR or LF anywhere but in a line break.
  for (auto line : lines)
    if (line.find_first_of("\r\n") != std::string_view::npos) return refuse(400, unreadable);
  // There must be at least the request line plus the empty closing line; the empty line is then
  // dropped, so lines holds the request line and the header lines.
  if (lines.size() < 2 || !lines.back().empty()) return refuse(400, unreadable);
  lines.pop_back();

  const std::string_view request_line = lines.front();
  // The request line needs two spaces. Anything after the second space, a third space included,
  // becomes the version and fails the exact version match.
  const std::size_t sp1 = request_line.find(' ');
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : request_line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return refuse(400, unreadable);
  const std::string_view method = request_line.substr(0, sp1);
  const std::string_view target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = request_line.substr(sp2 + 1);
  static constexpr std::string_view methods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH", "TRACE", "CONNECT"};
  // Only the listed methods, an origin-form target beginning with '/' (so "*" and absolute URLs
  // are refused), and exactly HTTP/1.1 or HTTP/1.0 pass.
  if (std::find(std::begin(methods), std::end(methods), method) == std::end(methods) || target.empty() || target.front() != '/' || (version != "HTTP/1.1" && version != "HTTP/1.0"))
    return refuse(400, unreadable);
  // Spaces, control bytes and DEL inside the target are refused, since libmicrohttpd would read
  // the target differently from this check.
  for (char c : target)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return refuse(400, unreadable);
  fault.method = std::string(method);
  // The path is stored without its query, for the refusal log.
  fault.path = std::string(target.substr(0, target.find('?')));

  // The request line is not counted: with max_header_lines 2, a head with a request line and three
  // headers gets 431.
  if (lines.size() - 1 > limits.max_header_lines)
    return refuse(431, "The request head has more than " + std::to_string(limits.max_header_lines) + " header lines.");
  std::size_t hosts = 0;
  std::size_t lengths = 0;
  bool chunked = false;
  std::string_view length;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    // Obsolete line folding is refused instead of being joined to the previous header.
    if (line.front() == ' ' || line.front() == '\t') return refuse(400, "Folded header lines are not taken.");
    const std::size_t colon = line.find(':');
    // A space before the colon makes the name a non-token, so "Host : x" is unreadable.
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return refuse(400, unreadable);
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    // Tabs are allowed inside a value; every other control byte and DEL is refused.
    for (char c : value)
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
        return refuse(400, "A header holds a control character.");
    // Counts Host and Content-Length headers case-insensitively; for Content-Length only the last
    // value is kept, and it is checked only when there is exactly one.
    if (same_name(name, "Host")) ++hosts;
    if (same_name(name, "Transfer-Encoding")) chunked = true;
    if (same_name(name, "Content-Length")) {
      ++lengths;
      length = value;
    }
  }
  // HTTP/1.1 needs exactly one Host; HTTP/1.0 may have none, but never two.
  if (hosts > 1 || (hosts == 0 && version == "HTTP/1.1")) return refuse(400, "The request needs one Host header.");
  // Any Transfer-Encoding header, whatever its value, gets 411, so every body this server reads
  // has a declared length.
  if (chunked) return refuse(411, "Send the request body with a Content-Length; chunked bodies are not taken.");
  if (lengths > 1) return refuse(400, "The request has more than one Content-Length.");
  // At most 18 digits and digits only: 18 digits stay below 10^18, so the std::stoull in the
  // request callback fits in 64 bits. "9000000000" passes, while "+5", " 5" (already trimmed) and
  // "" do not.
  if (lengths == 1 && (length.empty() || length.size() > 18 ||
                       !std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; })))
    return refuse(400, "The Content-Length is not a number.");
  return fault;
}

}  // namespace

// An ASCII case-insensitive comparison, used for every header-name match in this file; strings of
// different length never match.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Returns a pointer to the first matching value inside headers, or nullptr. The pointer is good
// only while headers is unchanged.
const std::string* HttpRequest::header(std::string_view name) const {
  for (const auto& h : headers)
    if (same_name(h.name, name)) return &h.value;
  return nullptr;
}

// Counts duplicates, so callers can tell one header from several with the same name.
std::size_t HttpRequest::header_count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const Header& h) { return same_name(h.name, name); }));
}

// Query names match exactly, case included; the first match wins, and an absent name gives the
// same empty string as an empty value.
std::string HttpRequest::param(std::string_view name) const {
  for (const auto& q : query)
    if (q.name == name) return q.value;
  return {};
}

// Replaces the value of the first header with a case-insensitively equal name and keeps that
// header's spelling; only when no such header exists is a new one appended.
void HttpAnswer::set_header(std::string name, std::string value) {
  for (auto& h : headers)
    if (same_name(h.name, name)) {
      h.value = std::move(value);
      return;
    }
  headers.push_back({std::move(name), std::move(value)});
}

bool HttpAnswer::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const Header& h) { return same_name(h.name, name); });
}

// The same JSON error shape as the door's direct refusals, but as an HttpAnswer that goes through
// queue() and the handler's finish.
HttpAnswer plain_error(int status, std::string_view text) {
  HttpAnswer a;
  a.status = status;
  a.body = "{\"success\":false,\"error\":\"" + std::string(text) + "\"}";
  a.set_header("Content-Type", "application/json; charset=utf-8");
  return a;
}

// A binary map key for counting connections per client, not meant for display. IPv4 gives "4" plus
// its four bytes, and an IPv4-mapped IPv6 address gives the same key, so one client counts once on
// either socket family. Other IPv6 addresses are keyed by their first eight bytes, so all
// addresses in one /64 share a count. Any other family is "?".
std::string client_key(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    return "4" + std::string(reinterpret_cast<const char*>(&v4), sizeof v4);
  }
  if (address->sa_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    const char* bytes = reinterpret_cast<const char*>(&v6);
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return "4" + std::string(bytes + 12, 4);
    return "6" + std::string(bytes, 8);
  }
  return "?";
}

// A connection in libmicrohttpd's hands, as the door and the deadlines see it.
struct ConnectionServer::Tracked {
  // idle lasts between requests, head while a head arrives, body while a body is read, working
  // while an answer is made and answering once it is queued. reap() applies deadlines only to the
  // first three.
  enum class Phase { idle, head, body, working, answering };
  int fd = -1;
  std::string client;  // client_key
  std::string shown;   // the address for the log
  // With TLS, no bytes can be written outside libmicrohttpd, so a refusal by deadline can only
  // close the connection.
  bool tls = false;
  // Set when libmicrohttpd reports the connection started; it is also the key of tracked_.
  MHD_Connection* connection = nullptr;
  Phase phase = Phase::idle;
  // Compared with idle_timeout in the idle phase.
  steady::time_point since = steady::now();            // of the phase
  // For the first request, hand_over sets this to the first byte the door saw; request_line sets
  // it for later requests. Both the head and body deadlines count from it.
  steady::time_point request_started = steady::now();  // of the request under way
  // Compared with read_timeout while the body phase lasts.
  steady::time_point last_read = steady::now();
  // Lets request_line keep the door's first-byte time for the first request, so time spent at the
  // door counts toward the head deadline.
  bool first_request = true;
  // Counted per request, and compared with max_requests_per_connection in queue() to force
  // Connection: close.
  std::size_t requests = 0;
  std::string method;  // of the request under way, for the log
  std::string path;
  bool linger = false;  // answered with body bytes unread: drain them before closing
  bool cut = false;     // closed by a deadline
  steady::time_point cut_until{};  // a cut connection's end, should libmicrohttpd still hold it
};

// One request on a libmicrohttpd connection, from its head to its answer.
struct ConnectionServer::Exchange {
  HttpRequest request;
  // The handler's verdict: at_once is answered on libmicrohttpd's thread; any other work goes to a
  // worker while the connection is suspended.
  Work work = Work::at_once;
  // Not owned: the record belongs to tracked_ and is freed in the connection's close notification.
  Tracked* tracked = nullptr;
  // Set once an answer is queued or written. After that, further body bytes are consumed and
  // discarded, and the final call does nothing.
  bool answered = false;
  // Whether this request took a slot in drafts_ or model_lists_; completed() gives the slot back
  // only when this is set.
  bool holds_draft = false;
  bool holds_model_list = false;
  std::optional<HttpAnswer> ready;  // from a worker, for the resumed connection
};

// Threads for the requests that wait on Google; kept for the next job, gone after a minute idle.
struct ConnectionServer::Workers {
  // cap is max_drafts plus max_model_lists (see the constructor), which is the number of requests
  // that can be admitted for a worker at once.
  explicit Workers(std::size_t cap) : cap(cap) {}

  // A detached thread is started only when queued jobs outnumber idle threads and cap is not
  // reached: with 0 idle, 2 running and cap 10, one new job starts a third thread. If the thread
  // cannot be created and none exist, the job runs inline on the calling thread so that it cannot
  // stay queued with nobody to take it.
  void submit(std::function<void()> job) {
    std::unique_lock lock(mutex);
    jobs.push_back(std::move(job));
    if (jobs.size() > idle && threads < cap) {
      try {
        std::thread([this] { work(); }).detach();
        ++threads;
      } catch (const std::system_error&) {
        if (threads == 0) {
          auto j = std::move(jobs.back());
          jobs.pop_back();
          lock.unlock();
          j();
          return;
        }
      }
    }
    ready.notify_one();
  }

  void work() {
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle;
      // idle counts the threads waiting here, which is what submit() compares jobs against. A
      // thread waits at most a minute for a job.
      const bool woken = ready.wait_for(lock, std::chrono::minutes(1), [&] { return !jobs.empty() || stopping; });
      --idle;
      // A thread leaves only when the queue is empty and it either timed out or is stopping; while
      // stopping, the remaining jobs are still run first.
      if (jobs.empty() && (!woken || stopping)) break;
      auto job = std::move(jobs.front());
      jobs.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
    // threads drops only here, and the last thread out wakes finish().
    if (--threads == 0) gone.notify_all();
  }

  // Lets every job queued or running end, at most for the given time.
  bool finish(std::chrono::milliseconds limit) {
    // Returns false if threads are still running when the limit passes; being detached, they are
    // not joined.
    std::unique_lock lock(mutex);
    stopping = true;
    ready.notify_all();
    return gone.wait_for(lock, limit, [&] { return threads == 0; });
  }

  std::size_t cap;
  std::mutex mutex;
  std::condition_variable ready;
  std::condition_variable gone;
  std::deque<std::function<void()>> jobs;
  std::size_t idle = 0;
  std::size_t threads = 0;
  bool stopping = false;
};

// The door: accepts, counts, and watches each new connection until its first request head is
// whole, then hands it over; it also drains refused connections before closing them.
struct ConnectionServer::Door {
  struct Entry {
    // listener and wake are the two fixed descriptors the server owns; waiting is a new plain
    // connection whose head is not yet whole; draining is a refused or lingering socket being
    // emptied before it is closed.
    enum class Kind { listener, wake, waiting, draining } kind;
    int fd = -1;
    std::string client;
    std::string shown;
    // Kept for MHD_add_connection when the connection is handed over.
    sockaddr_storage address{};
    socklen_t address_length = 0;
    steady::time_point opened = steady::now();
    // Start of the head deadline; last_byte measures silence for read_timeout, and during draining
    // for the drain's own silence.
    steady::time_point first_byte{};
    steady::time_point last_byte{};
    steady::time_point until{};  // a draining entry's end
    std::size_t seen = 0;        // bytes of the head peeked so far
    // Discarded bytes, held to max_drain_bytes.
    std::size_t drained = 0;
  };

  // One byte more than max_head_bytes, so a head over the limit shows as got > budget and does not
  // look like an exact fit.
  explicit Door(ConnectionServer& server) : server(server), peek(server.limits_.max_head_bytes + 1) {}

  // Only waiting and draining sockets are closed and released here; the listener and the eventfd
  // belong to the server.
  ~Door() {
    for (auto& [fd, e] : entries)
      if (e->kind == Entry::Kind::waiting || e->kind == Entry::Kind::draining) {
        ::close(fd);
        server.release(e->client);
      }
    close_lingering();
    if (epoll >= 0) ::close(epoll);
  }

  // The epoll data is the Entry pointer, and entries owns the Entry. On failure the Entry is
  // destroyed and the caller must close the descriptor and release its count.
  bool watch(std::unique_ptr<Entry> e, std::uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.ptr = e.get();
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, e->fd, &ev) != 0) return false;
    const int fd = e->fd;
    entries[fd] = std::move(e);
    return true;
  }

  // The entry leaves epoll before erase frees it, since its pointer is epoll's data; fd and client
  // are copied first for the same reason. close_it is false only when the socket goes to
  // libmicrohttpd, which then holds both the socket and its count.
  void forget(Entry& e, bool close_it) {
    ::epoll_ctl(epoll, EPOLL_CTL_DEL, e.fd, nullptr);
    const int fd = e.fd;
    const std::string client = e.client;
    entries.erase(fd);
    if (close_it) {
      ::close(fd);
      server.release(client);
    }
  }

  // Accepts until accept4 fails. On a descriptor or memory shortage, accepting is paused for 50 ms
  // through full_until, since the level-triggered listener would otherwise be retried on every
  // wait.
  void accept_all() {
    for (;;) {
      sockaddr_storage address{};
      socklen_t length = sizeof address;
      const int fd = ::accept4(server.listen_fd_, reinterpret_cast<sockaddr*>(&address), &length,
                               SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          server.log_(std::string("accept: ") + std::strerror(errno));
          full_until = steady::now() + std::chrono::milliseconds(50);
        }
        return;
      }
      std::string client = client_key(reinterpret_cast<sockaddr*>(&address));
      bool room = false;
      {
        std::lock_guard lock(server.mutex_);
        auto& mine = server.per_client_[client];
        // A connection is taken only when it is under both the total cap and its client's cap, and
        // both counts rise together under the lock; release() lowers them.
        room = server.open_ < server.limits_.max_connections && mine < server.limits_.max_connections_per_client;
        if (room) {
          ++server.open_;
          ++mine;
        } else if (mine == 0) {
          server.per_client_.erase(client);
        }
      }
      if (!room) {
        // No lingering here: a client turned away costs nothing more.
        send_now(fd, 503, busy_text);
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
        continue;
      }
      // Answers are written whole, so Nagle's delay would only add latency.
      const int yes = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      std::string shown = address_text(reinterpret_cast<sockaddr*>(&address));
      // With TLS, the first-byte time is the accept time, and libmicrohttpd's head phase and
      // reap() take the place of look().
      if (!server.limits_.tls_certificate.empty()) {
        // The head is inside TLS: libmicrohttpd reads it, under the same deadlines.
        server.hand_over(fd, address, length, std::move(client), std::move(shown), steady::now());
        continue;
      }
      auto e = std::make_unique<Entry>();
      e->kind = Entry::Kind::waiting;
      e->fd = fd;
      e->client = client;  // still needed below, to release it if it cannot be watched
      e->shown = std::move(shown);
      e->address = address;
      e->address_length = length;
      // Edge-triggered, because look() only peeks: a level-triggered entry would be reported again
      // on every wait for the same unread bytes.
      if (!watch(std::move(e), EPOLLIN | EPOLLRDHUP | EPOLLET)) {
        ::close(fd);
        server.release(client);
      }
    }
  }

  // New bytes of a waiting connection's head: peeked, so libmicrohttpd later reads them all.
  void look(Entry& e, std::uint32_t events) {
    // The client stopped sending before its head was whole: it can never be.
    const bool ended = events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR);
    // The whole head so far is peeked again from its start each time and left in the socket, so
    // libmicrohttpd later reads the head itself.
    const std::size_t budget = server.limits_.max_head_bytes;
    const ssize_t n = ::recv(e.fd, peek.data(), peek.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
      return forget(e, true);
    }
    // An orderly close before the head was whole.
    if (n == 0) return forget(e, true);  // gone before a whole head
    const auto now = steady::now();
    const auto got = static_cast<std::size_t>(n);
    // No new bytes, for instance an event for a hangup alone; the entry is kept unless the client
    // has ended.
    if (got <= e.seen) {
      if (ended) forget(e, true);
      return;
    }
    if (e.seen == 0) e.first_byte = now;
    e.last_byte = now;
    // The search starts three bytes before the old end, so a terminator split across arrivals is
    // found: with 10 bytes seen ending "\r\n\r", a new "\n" is found by searching from 7.
    const std::size_t from = e.seen > 3 ? e.seen - 3 : 0;
    // The view is capped at budget, so a terminator lying past max_head_bytes is never accepted.
    const std::string_view view(peek.data(), std::min(got, budget));
    const std::size_t end = view.find("\r\n\r\n", from);
    e.seen = got;
    // No terminator yet: over budget gives 431 and draining; otherwise the entry waits, or is
    // closed if the client has stopped sending.
    if (end == std::string_view::npos) {
      if (got > budget) refuse(e, 431, "The request head is larger than " + std::to_string(budget) + " bytes.", {}, {});
      else if (ended) forget(e, true);
      return;
    }
    // The checked head includes its blank line, as check_head requires.
    HeadFault fault = check_head(view.substr(0, end + 4), server.limits_);
    if (fault.status != 0) return refuse(e, fault.status, fault.text, fault.method, fault.path);
    // Copied before forget(), which frees e.
    const int fd = e.fd;
    const auto address = e.address;
    const auto length = e.address_length;
    std::string client = e.client;
    std::string shown = e.shown;
    const auto first = e.first_byte;
    // The connection's count is kept and passes to libmicrohttpd's close notification.
    forget(e, false);
    server.hand_over(fd, address, length, std::move(client), std::move(shown), first);
  }

  // Logs the refusal from the first byte, or from the accept when nothing arrived, then keeps the
  // socket to drain instead of closing it.
  void refuse(Entry& e, int status, const std::string& text, std::string_view method, std::string_view path) {
    send_now(e.fd, status, text);
    server.handler_.refused(e.shown, method, path, status, e.seen == 0 ? e.opened : e.first_byte);
    start_draining(e);
  }

  // Stops sending and takes in what the client still sends, for a while, so that the client
  // can read the answer rather than a reset.
  void start_draining(Entry& e) {
    ::shutdown(e.fd, SHUT_WR);
    // A draining entry is level-triggered and drained at once, since bytes may already be waiting
    // that no new edge would report.
    e.kind = Entry::Kind::draining;
    e.until = steady::now() + server.limits_.drain_time;
    e.last_byte = steady::now();
    e.drained = 0;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.ptr = &e;
    ::epoll_ctl(epoll, EPOLL_CTL_MOD, e.fd, &ev);
    drain(e);
  }

  // Reads and discards until the socket would block. Passing max_drain_bytes, end of stream, or an
  // error closes and releases it; for example, with a 1 MiB bound a client still sending after 64
  // reads of 16 KiB is closed.
  void drain(Entry& e) {
    char sink[16 * 1024];
    for (;;) {
      const ssize_t n = ::recv(e.fd, sink, sizeof sink, MSG_DONTWAIT);
      if (n > 0) {
        e.drained += static_cast<std::size_t>(n);
        e.last_byte = steady::now();
        if (e.drained > server.limits_.max_drain_bytes) return forget(e, true);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n < 0 && errno == EINTR) continue;
      return forget(e, true);
    }
  }

  // Takes the duplicated sockets queued by the close notification, swapping the list under the
  // lock so the notification is never kept waiting, and drains each one; its count is released
  // only when the door forgets it.
  void adopt_lingering() {
    std::vector<std::pair<int, std::string>> taken;
    {
      std::lock_guard lock(server.mutex_);
      taken.swap(server.to_linger_);
    }
    for (auto& [fd, client] : taken) {
      auto e = std::make_unique<Entry>();
      e->kind = Entry::Kind::draining;
      e->fd = fd;
      e->client = client;
      e->until = steady::now() + server.limits_.drain_time;
      e->last_byte = steady::now();
      Entry* raw = e.get();
      if (!watch(std::move(e), EPOLLIN | EPOLLRDHUP)) {
        ::close(fd);
        server.release(client);
        continue;
      }
      drain(*raw);
    }
  }

  // Sockets libmicrohttpd closed for the door to drain, once the door no longer runs: a
  // connection closed just as the server stops would otherwise stay open and counted.
  void close_lingering() {
    // Closes and releases each duplicate without draining it.
    std::vector<std::pair<int, std::string>> taken;
    {
      std::lock_guard lock(server.mutex_);
      taken.swap(server.to_linger_);
    }
    for (auto& [fd, client] : taken) {
      ::close(fd);
      server.release(client);
    }
  }

  // Late entries are collected first and handled afterward, because forget() erases from entries.
  void check_deadlines(steady::time_point now) {
    const auto& l = server.limits_;
    std::vector<Entry*> late;
    for (auto& [fd, e] : entries) {
      // A refused client is drained while it keeps sending, within a time and a byte bound.
      if (e->kind == Entry::Kind::draining &&
          (now >= e->until || now - e->last_byte >= std::max<std::chrono::milliseconds>(l.read_timeout, std::chrono::seconds(1))))
        late.push_back(e.get());
      if (e->kind != Entry::Kind::waiting) continue;
      // A waiting entry with no bytes is timed by idle_timeout; one with part of a head is timed
      // from its first byte by the shorter of the head and request deadlines, or by read_timeout
      // since its last byte.
      if (e->seen == 0 ? now - e->opened >= l.idle_timeout
                       : (now - e->first_byte >= std::min(l.head_deadline, l.request_deadline) ||
                          now - e->last_byte >= l.read_timeout))
        late.push_back(e.get());
    }
    for (Entry* e : late) {
      // A client that sent nothing is simply closed; one with part of a head gets 408 and is
      // drained.
      if (e->kind == Entry::Kind::draining || e->seen == 0) forget(*e, true);
      else refuse(*e, 408, timed_out_text, {}, {});
    }
  }

  // Blocks until stop() or an epoll failure, serving accepts, heads, drains, wake-ups and
  // deadlines from this one thread.
  void run() {
    epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) {
      server.log_(std::string("epoll: ") + std::strerror(errno));
      return;
    }
    for (auto [fd, kind] : {std::pair{server.listen_fd_, Entry::Kind::listener}, std::pair{server.wake_fd_, Entry::Kind::wake}}) {
      auto e = std::make_unique<Entry>();
      e->kind = kind;
      e->fd = fd;
      watch(std::move(e), EPOLLIN);
    }
    auto last_check = steady::now();
    epoll_event events[64];
    while (!server.stopping_) {
      // With only the listener and the eventfd watched and no connection open, no deadline can
      // fall due, so the wait has no timeout; stop() and a lingering close wake it through the
      // eventfd.
      const bool timed = entries.size() > 2 || server.open_connections() > 0;
      const int n = ::epoll_wait(epoll, events, 64, timed ? static_cast<int>(tick.count()) : -1);
      if (n < 0 && errno != EINTR) {
        server.log_(std::string("epoll_wait: ") + std::strerror(errno));
        return;
      }
      for (int i = 0; i < n; ++i) {
        auto* e = static_cast<Entry*>(events[i].data.ptr);
        switch (e->kind) {
          case Entry::Kind::listener:
            // While paused after a shortage, the level-triggered listener stays ready, and the
            // tick-bounded wait keeps the loop running.
            if (steady::now() >= full_until) accept_all();
            break;
          case Entry::Kind::wake: {
            std::uint64_t count;
            // Reading the eventfd resets its counter, so the level-triggered entry stops firing.
            [[maybe_unused]] const auto r = ::read(e->fd, &count, sizeof count);
            break;
          }
          case Entry::Kind::waiting: look(*e, events[i].events); break;
          case Entry::Kind::draining: drain(*e); break;
        }
        if (server.stopping_) break;
      }
      if (server.stopping_) break;
      // Runs after every wake-up, so a lingering socket is picked up before its client times out.
      adopt_lingering();
      const auto now = steady::now();
      // Deadlines, the door's own and libmicrohttpd's through reap(), are checked at most once per
      // tick.
      if (now - last_check >= tick) {
        last_check = now;
        check_deadlines(now);
        server.reap(now);
      }
    }
    // Connections still at the door are not served any more.
    std::vector<Entry*> left;
    // Collected first, because forget() erases from entries.
    for (auto& [fd, e] : entries)
      if (e->kind == Entry::Kind::waiting || e->kind == Entry::Kind::draining) left.push_back(e.get());
    for (Entry* e : left) forget(*e, true);
    // Catches sockets queued after the last adopt_lingering, so none stays open and counted.
    close_lingering();
  }

  ConnectionServer& server;
  // Created in run(); the destructor closes it.
  int epoll = -1;
  std::vector<char> peek;
  // Keyed by descriptor, and owning each Entry whose pointer epoll holds.
  std::map<int, std::unique_ptr<Entry>> entries;
  steady::time_point full_until{};
};

// libmicrohttpd's callbacks, each with the server as its closure.
struct Callbacks {
  // nullptr for a connection whose start found no Tracked in handed_.
  static ConnectionServer::Tracked* tracked_of(MHD_Connection* c) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info == nullptr ? nullptr : static_cast<ConnectionServer::Tracked*>(info->socket_context);
  }

  // On start, moves the Tracked that hand_over left in handed_ under the connection's descriptor
  // into tracked_, and sets it as the socket context. On close, it frees the Tracked and either
  // releases the count or, for a lingering connection, leaves the count to the door.
  static void connection(void* cls, MHD_Connection* c, void** socket_context, MHD_ConnectionNotificationCode code) {
    auto& s = *static_cast<ConnectionServer*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
      std::lock_guard lock(s.mutex_);
      const auto it = info == nullptr ? s.handed_.end() : s.handed_.find(info->connect_fd);
      if (it == s.handed_.end()) return;
      ConnectionServer::Tracked* t = it->second.release();
      s.handed_.erase(it);
      t->connection = c;
      t->since = steady::now();
      s.tracked_[c] = t;
      *socket_context = t;
      return;
    }
    // Any notification other than a start is the close; a connection never tracked has no context.
    auto* t = static_cast<ConnectionServer::Tracked*>(*socket_context);
    if (t == nullptr) return;
    std::unique_ptr<ConnectionServer::Tracked> gone(t);
    std::string client = t->client;
    bool lingering = false;
    {
      std::lock_guard lock(s.mutex_);
      s.tracked_.erase(c);
      // libmicrohttpd closes its descriptor after this; a copy keeps the socket open while
      // the door drains it.
      if (t->linger && !s.stopping_) {
        // A duplicate keeps the socket open after libmicrohttpd closes its own descriptor. If
        // duplication fails, the connection is released at once, undrained.
        const int copy = ::fcntl(t->fd, F_DUPFD_CLOEXEC, 0);
        if (copy >= 0) {
          s.to_linger_.emplace_back(copy, client);
          lingering = true;
        }
      }
    }
    *socket_context = nullptr;
    // Wakes the door to adopt the duplicate; its count is released when the door forgets it.
    if (lingering) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto n = ::write(s.wake_fd_, &one, sizeof one);
    } else {
      s.release(client);
    }
  }

  // Called when a request line arrives, which starts the head phase for reap().
  static void* request_line(void* cls, const char*, MHD_Connection* c) {
    auto& s = *static_cast<ConnectionServer*>(cls);
    std::lock_guard lock(s.mutex_);
    if (auto* t = tracked_of(c)) {
      const auto now = steady::now();
      // The first request keeps the first-byte time set at the door.
      if (!t->first_request) t->request_started = now;
      t->first_request = false;
      t->phase = ConnectionServer::Tracked::Phase::head;
      t->since = now;
    }
    return nullptr;
  }

  static MHD_Result collect(void* cls, MHD_ValueKind, const char* key, size_t key_size, const char* value,
                            size_t value_size) {
    auto& list = *static_cast<std::vector<Header>*>(cls);
    // A value can be absent, as with a query name without '='; it is stored as empty.
    list.push_back({std::string(key, key_size), value == nullptr ? std::string() : std::string(value, value_size)});
    return MHD_YES;
  }

  // libmicrohttpd calls this first with no context once the head is read, then once for each body
  // chunk, and then with upload_size 0 once the request is whole or the connection is resumed.
  static MHD_Result request(void* cls, MHD_Connection* c, const char* url, const char* method, const char* version,
                            const char* upload, size_t* upload_size, void** request_context) {
    auto& s = *static_cast<ConnectionServer*>(cls);
    auto* x = static_cast<ConnectionServer::Exchange*>(*request_context);
    if (x == nullptr) {
      ConnectionServer::Tracked* t = tracked_of(c);
      if (t == nullptr) return MHD_NO;
      auto fresh = std::make_unique<ConnectionServer::Exchange>();
      x = fresh.get();
      x->tracked = t;
      HttpRequest& r = x->request;
      r.method = method;
      r.path = url;
      r.version = version;
      MHD_get_connection_values_n(c, MHD_HEADER_KIND, &collect, &r.headers);
      MHD_get_connection_values_n(c, MHD_GET_ARGUMENT_KIND, &collect, &r.query);
      // The declared length was parsed from the request head; when there is no such header it
      // stays as initialised.
      if (const std::string* length = r.header("Content-Length")) r.declared_length = std::stoull(*length);
      {
        std::lock_guard lock(s.mutex_);
        // reap() already answered this connection by its deadline.
        if (t->cut) return MHD_NO;
        r.client = t->shown;
        r.started = t->request_started;
        t->phase = ConnectionServer::Tracked::Phase::body;
        t->since = t->last_read = steady::now();
        t->method = r.method;
        t->path = r.path;
        ++t->requests;
      }
      *request_context = fresh.release();
      // admit() returns either a refusal answer or the Work to do.
      auto verdict = s.handler_.admit(r);
      if (auto* refusal = std::get_if<HttpAnswer>(&verdict)) return s.queue(c, *x, std::move(*refusal)) ? MHD_YES : MHD_NO;
      x->work = std::get<Work>(verdict);
      if (x->work == Work::draft || x->work == Work::model_list) {
        auto& count = x->work == Work::draft ? s.drafts_ : s.model_lists_;
        const std::size_t cap = x->work == Work::draft ? s.limits_.max_drafts : s.limits_.max_model_lists;
        // The slot is taken before the comparison and given back on failure: with cap 4 and 4
        // held, fetch_add returns 4, the count drops back to 4 and the answer is 503.
        if (count.fetch_add(1) >= cap) {
          --count;
          return s.queue(c, *x, plain_error(503, busy_text)) ? MHD_YES : MHD_NO;
        }
        (x->work == Work::draft ? x->holds_draft : x->holds_model_list) = true;
      }
      // The body goes unread, so queue() marks the connection to close and linger, and the door
      // drains the rest.
      if (x->work != Work::draft && r.declared_length > 0) {
        // Only a draft reads a body: anything else is answered without it, and the
        // connection closed after the answer.
        return finish_request(s, c, *x);
      }
      // Answered on the next call, once libmicrohttpd knows the request is whole (an answer
      // queued now would close the connection).
      if (x->work == Work::draft) r.body.reserve(r.declared_length);
      return MHD_YES;
    }
    // A body chunk; setting upload_size to 0 tells libmicrohttpd it was consumed, including chunks
    // discarded after an answer.
    if (*upload_size > 0) {
      if (!x->answered) {
        HttpRequest& r = x->request;
        const auto now = steady::now();
        {
          std::lock_guard lock(s.mutex_);
          // Answered by its deadline while the client still sends: closed, for the door to drain.
          if (x->tracked->cut) return MHD_NO;
          x->tracked->last_read = now;
        }
        // Checked before appending, so the body never grows past max_body_bytes; the overflowing
        // chunk is refused with 413.
        if (r.body.size() + *upload_size > s.limits_.max_body_bytes)
          return refuse_in_body(s, *x, plain_error(413, "The request is too large."));
        // The deadline counts from the request's first byte, not from the start of the body.
        if (now - r.started >= s.limits_.request_deadline) return refuse_in_body(s, *x, plain_error(408, timed_out_text));
        r.body.append(upload, *upload_size);
        r.body_bytes_read += *upload_size;
      }
      *upload_size = 0;
      return MHD_YES;
    }
    // The request is whole: a worker's answer is queued if one is ready; otherwise the request is
    // served.
    if (x->answered) return MHD_YES;
    if (x->ready) {
      HttpAnswer answer = std::move(*x->ready);
      x->ready.reset();
      return s.queue(c, *x, std::move(answer)) ? MHD_YES : MHD_NO;
    }
    return finish_request(s, c, *x);
  }

  // libmicrohttpd takes no answer while it reads a body. It has written nothing for this
  // request (a 100 Continue at most), so the answer goes straight onto the socket, and the
  // connection, closed, goes to the door to be drained while the client still sends. Inside
  // TLS it can only be closed.
  static MHD_Result refuse_in_body(ConnectionServer& s, ConnectionServer::Exchange& x, HttpAnswer answer) {
    // Marking it answered first makes any later chunks be discarded.
    x.answered = true;
    int fd = -1;
    {
      std::lock_guard lock(s.mutex_);
      if (x.tracked->cut) return MHD_NO;  // answered by its deadline already
      x.tracked->phase = ConnectionServer::Tracked::Phase::answering;
      x.tracked->linger = true;
      if (!x.tracked->tls) fd = x.tracked->fd;
    }
    // Runs the handler's finish on the answer here as well, the same as queue() does.
    s.handler_.finish(x.request, answer);
    if (fd >= 0) send_text(fd, wire_text(answer));
    // MHD_NO has libmicrohttpd close the connection, and linger passes the socket to the door.
    return MHD_NO;
  }

  // The phase becomes working under the lock, so reap() stops timing the connection once the
  // request is whole.
  static MHD_Result finish_request(ConnectionServer& s, MHD_Connection* c, ConnectionServer::Exchange& x) {
    {
      std::lock_guard lock(s.mutex_);
      if (x.tracked->cut) return MHD_NO;
      x.tracked->phase = ConnectionServer::Tracked::Phase::working;
    }
    if (x.work == Work::at_once) return s.queue(c, x, s.handler_.serve(x.request)) ? MHD_YES : MHD_NO;
    // Suspended before submit, so a fast worker's resume cannot come before the suspension.
    MHD_suspend_connection(c);
    s.workers_->submit([&s, c, &x] {
      try {
        // x is captured by reference and filled before MHD_resume_connection, so the call after
        // the resume finds ready set. Any exception becomes a 500 answer.
        x.ready = s.handler_.serve(x.request);
      } catch (const std::exception& e) {
        s.log_(std::string("request handler failed: ") + e.what());
        x.ready = plain_error(500, "The service failed to handle the request.");
      }
      MHD_resume_connection(c);
    });
    return MHD_YES;
  }

  // Gives back the draft or model-list slot, returns the connection to idle for the idle timeout,
  // and frees the Exchange.
  static void completed(void* cls, MHD_Connection*, void** request_context, MHD_RequestTerminationCode) {
    auto& s = *static_cast<ConnectionServer*>(cls);
    auto* x = static_cast<ConnectionServer::Exchange*>(*request_context);
    if (x == nullptr) return;
    std::unique_ptr<ConnectionServer::Exchange> gone(x);
    *request_context = nullptr;
    if (x->holds_draft) --s.drafts_;
    if (x->holds_model_list) --s.model_lists_;
    {
      std::lock_guard lock(s.mutex_);
      x->tracked->phase = ConnectionServer::Tracked::Phase::idle;
      x->tracked->since = steady::now();
    }
    const bool large = x->request.body_bytes_read >= large_body_bytes;
    // Freed first, so malloc_trim can return the large body's memory.
    gone.reset();
    // A large body was freed with the request; malloc keeps such memory in the thread's arena
    // unless asked to give it back.
    if (large) ::malloc_trim(0);
  }
};

// Runs the handler's finish, then decides whether the connection closes: asked by the answer, body
// bytes unread, server stopping, or the per-connection request cap reached. Unread bytes also mark
// it to linger, so the door drains them after the close.
bool ConnectionServer::queue(MHD_Connection* c, Exchange& x, HttpAnswer answer) {
  x.answered = true;
  HttpRequest& r = x.request;
  handler_.finish(r, answer);
  const bool unread = r.body_bytes_read < r.declared_length;
  bool close = answer.close || unread || stopping_;
  {
    std::lock_guard lock(mutex_);
    x.tracked->phase = Tracked::Phase::answering;
    if (x.tracked->requests >= limits_.max_requests_per_connection) close = true;
    if (unread) x.tracked->linger = true;
  }
  MHD_Response* response = nullptr;
  if (answer.file) {
    // The response gets its own duplicate descriptor, so the answer's file can be closed
    // independently of it.
    const int fd = ::fcntl(answer.file->fd(), F_DUPFD_CLOEXEC, 0);
    if (fd >= 0) response = MHD_create_response_from_fd_at_offset64(answer.length, fd, answer.offset);
  } else {
    // MUST_COPY makes libmicrohttpd copy the body, since answer is destroyed on return.
    response = MHD_create_response_from_buffer(answer.body.size(), answer.body.data(), MHD_RESPMEM_MUST_COPY);
  }
  if (response == nullptr) return false;
  for (const auto& h : answer.headers) MHD_add_response_header(response, h.name.c_str(), h.value.c_str());
  if (close) MHD_add_response_header(response, "Connection", "close");
  const bool queued = MHD_queue_response(c, static_cast<unsigned>(answer.status), response) == MHD_YES;
  MHD_destroy_response(response);
  return queued;
}

ConnectionServer::ConnectionServer(RequestHandler& handler, ConnectionLimits limits, LogSink log)
    : handler_(handler), limits_(std::move(limits)), log_(std::move(log)) {
  // Woken by stop() and by lingering closes; bind() reports failure if it could not be made.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // One worker thread per slot that can be held at once.
  workers_ = std::make_unique<Workers>(limits_.max_drafts + limits_.max_model_lists);
}

// The order matters: stop marks every connection, workers finish and resume theirs, the daemon
// stops, then the door goes, and last the descriptors close, including sockets handed over that
// never started.
ConnectionServer::~ConnectionServer() {
  stop();
  // Every job ends by resuming its connection, which libmicrohttpd must still be there for.
  workers_->finish(std::chrono::seconds(30));
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
  door_.reset();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  for (auto& [fd, t] : handed_) ::close(fd);
}

std::expected<int, std::string> ConnectionServer::bind(const std::string& address, int port) {
  if (wake_fd_ < 0) return std::unexpected(std::string("eventfd: ") + std::strerror(errno));
  // Every connection is a descriptor, and so is every call to Google: make room for all of them.
  const rlim_t wanted = limits_.max_connections + limits_.max_drafts + limits_.max_model_lists + 64;
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < wanted) {
    files.rlim_cur = std::min(wanted, files.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &files);
    ::getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < wanted) {
      const std::size_t spare = limits_.max_drafts + limits_.max_model_lists + 64;
      limits_.max_connections = files.rlim_cur > spare + 16 ? files.rlim_cur - spare : 16;
      log_("only " + std::to_string(files.rlim_cur) + " open files allowed: at most " +
           std::to_string(limits_.max_connections) + " connections");
    }
  }

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int r = ::getaddrinfo(address.c_str(), service.c_str(), &hints, &found); r != 0)
    return std::unexpected("cannot resolve " + address + ": " + ::gai_strerror(r));
  std::string error = "no address to listen on";
  // Tries each resolved address in turn and keeps the first that binds and listens; error holds
  // the last failure.
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      error = std::strerror(errno);
      continue;
    }
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 1024) != 0) {
      error = std::strerror(errno);
      ::close(fd);
      continue;
    }
    listen_fd_ = fd;
    break;
  }
  ::freeaddrinfo(found);
  if (listen_fd_ < 0) return std::unexpected("cannot listen on " + address + " port " + service + ": " + error);
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &length);
  const int bound_port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                                           : reinterpret_cast<sockaddr_in&>(bound).sin_port);

  // There is no listen socket of libmicrohttpd's own: the door accepts and adds every connection.
  // Suspend and resume let workers answer.
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_NO_LISTEN_SOCKET;
  if (!limits_.tls_certificate.empty()) flags |= MHD_USE_TLS;
  // Silence inside an answer being written; every other wait is bounded by the door and reap().
  const auto write_seconds = static_cast<unsigned>(
      std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(limits_.write_timeout).count()));
  std::vector<MHD_OptionItem> options = {
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&Callbacks::connection), this},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Callbacks::completed), this},
      {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&Callbacks::request_line), this},
      {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(limits_.max_connections + 16), nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(write_seconds), nullptr},
      // 32 KiB is taken from malloc; a larger pool is mapped and unmapped for every connection.
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(32 * 1024), nullptr},
      {MHD_OPTION_THREAD_POOL_SIZE, static_cast<intptr_t>(std::max(1u, limits_.event_threads)), nullptr},
  };
  if (!limits_.tls_certificate.empty()) {
    options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(limits_.tls_certificate.c_str())});
    options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(limits_.tls_key.c_str())});
  }
  options.push_back({MHD_OPTION_END, 0, nullptr});
  daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &Callbacks::request, this, MHD_OPTION_ARRAY,
                             options.data(), MHD_OPTION_END);
  if (daemon_ == nullptr)
    return std::unexpected(std::string("the HTTP server could not start") +
                           (limits_.tls_certificate.empty() ? "" : " (is the TLS certificate and key valid?)"));
  // Created only after the daemon started, so run() does nothing after a failed bind.
  door_ = std::make_unique<Door>(*this);
  return bound_port;
}

// The Tracked goes into handed_ before MHD_add_connection, because the start notification can fire
// during the add and looks it up there.
void ConnectionServer::hand_over(int fd, const sockaddr_storage& address, socklen_t length, std::string client,
                                 std::string shown, steady::time_point first_byte) {
  auto t = std::make_unique<Tracked>();
  t->fd = fd;
  t->client = client;
  t->shown = std::move(shown);
  t->tls = !limits_.tls_certificate.empty();
  t->request_started = first_byte;
  // A head already whole is under the head's deadline, not waiting for a request to begin.
  if (!t->tls) t->phase = Tracked::Phase::head;
  {
    std::lock_guard lock(mutex_);
    handed_[fd] = std::move(t);
  }
  // If the add failed and the start never took the record, its count is released here.
  if (MHD_add_connection(daemon_, fd, reinterpret_cast<const sockaddr*>(&address), length) != MHD_YES) {
    bool never_started = false;
    {
      std::lock_guard lock(mutex_);
      never_started = handed_.erase(fd) > 0;
    }
    if (never_started) release(client);
  }
}

// The client's entry goes at zero. open_ never drops below zero, and reaching zero wakes
// wait_until_idle.
void ConnectionServer::release(const std::string& client) {
  std::lock_guard lock(mutex_);
  if (const auto it = per_client_.find(client); it != per_client_.end() && --it->second == 0) per_client_.erase(it);
  if (open_ > 0) --open_;
  if (open_ == 0) idle_.notify_all();
}

// Applies libmicrohttpd-side deadlines under the lock; a cut connection is only waited on until
// its linger time ends.
void ConnectionServer::reap(steady::time_point now) {
  std::lock_guard lock(mutex_);
  for (auto& [c, t] : tracked_) {
    if (t->cut) {
      // Answered, and still silent (or its head still not whole) after the drain's time: closed
      // without waiting any longer.
      if (t->linger && now >= t->cut_until) {
        t->linger = false;
        ::shutdown(t->fd, SHUT_RDWR);
      }
      continue;
    }
    bool late = false;
    bool answer = false;
    switch (t->phase) {
      case Tracked::Phase::idle:
        late = now - t->since >= limits_.idle_timeout;
        break;
      case Tracked::Phase::head:
        // Timed from the request's first byte, by the shorter of the head and request deadlines.
        late = answer = now - t->request_started >= std::min(limits_.head_deadline, limits_.request_deadline);
        break;
      case Tracked::Phase::body:
        // The whole request deadline from its first byte, or read_timeout since the last chunk.
        late = answer = now - t->request_started >= limits_.request_deadline || now - t->last_read >= limits_.read_timeout;
        break;
      case Tracked::Phase::working:
      case Tracked::Phase::answering:
        break;
    }
    if (!late) continue;
    // Marks the connection, so the request callbacks turn it down from now on.
    t->cut = true;
    // Only the head and body phases are logged as 408; an idle connection is closed without a log
    // line.
    if (answer) handler_.refused(t->shown, t->method, t->path, 408, t->request_started);
    if (answer && !t->tls) {
      // libmicrohttpd has written nothing for this request yet, so the answer goes straight
      // onto the socket. The client may still be sending: a socket closed with its bytes
      // unread would reset the connection, and the answer with it. So only the sending side
      // is closed; the client's next bytes reach the request callbacks, which turn the
      // connection down now that it is cut, and libmicrohttpd closes it for the door to drain
      // like any refused one.
      send_now(t->fd, 408, timed_out_text);
      ::shutdown(t->fd, SHUT_WR);
      t->linger = true;
      t->cut_until = now + limits_.drain_time;
      continue;
    }
    // Nothing to answer (idle), or inside TLS, where nothing can be written outside the TLS
    // stream: closing it for reading wakes libmicrohttpd to close.
    ::shutdown(t->fd, SHUT_RDWR);
  }
}

void ConnectionServer::run() {
  if (door_) door_->run();
}

void ConnectionServer::stop() {
  // Working connections are spared, so workers can still answer; queue() then adds Connection:
  // close.
  stopping_ = true;
  // Wakes the door from an untimed wait so it sees stopping_.
  if (wake_fd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
  }
  std::lock_guard lock(mutex_);
  for (auto& [c, t] : tracked_)
    if (t->phase != Tracked::Phase::working) ::shutdown(t->fd, SHUT_RDWR);
}

// True once every counted connection is released within limit.
bool ConnectionServer::wait_until_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, limit, [&] { return open_ == 0; });
}

// The total counted connections, including ones being drained.
std::size_t ConnectionServer::open_connections() const {
  std::lock_guard lock(mutex_);
  return open_;
}

}  // namespace tovrin::service
