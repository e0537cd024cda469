#pragma once
// The listening socket and the connections, kept in our own hands rather than httplib's: its
// listener reads a request head with no bound on its length and gives a client that sends one
// byte now and then all the time it wants. Here every request must arrive whole within a
// deadline, its head within a byte budget, the number of open connections is capped (in all
// and for each client), and httplib only parses, routes and writes (Server::process_request over
// our stream).

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <map>
#include <string>
#include <thread>

namespace tovrin::service {

using LogSink = std::function<void(const std::string&)>;

struct ConnectionLimits {
  std::chrono::milliseconds idle_timeout{5'000};       // waiting for a request to begin
  std::chrono::milliseconds read_timeout{5'000};       // silence inside a request
  std::chrono::milliseconds request_deadline{30'000};  // a whole request head and body
  std::chrono::milliseconds write_timeout{10'000};     // the peer not taking any answer bytes
  std::size_t max_head_bytes = 16 * 1024;
  std::size_t max_body_bytes = 8 * 1024 * 1024;
  std::size_t max_connections = 64;
  // One client cannot hold every connection: a slow client with many sockets would shut
  // every other client out.
  std::size_t max_connections_per_client = 8;
  std::size_t max_requests_per_connection = 100;
};

// httplib's server with its request processing opened up to the connection loop below.
class Router : public httplib::Server {
 public:
  Router();
  ~Router() override;
  using httplib::Server::process_request;

  // httplib writes a streamed answer body (the installer) only while it believes its own
  // listener runs. That listener is given a socket nobody can reach (a Unix socket whose name
  // is gone), so it waits in accept() until stop_inert_listener().
  std::expected<void, std::string> start_inert_listener();
  void stop_inert_listener();

 private:
  std::thread listener_;
};

// Called by a handler (on the connection's own thread) when the connection must close after
// this answer, because a request body is left unread.
void close_connection_after_answer();

// Called before any body is read with the body length the request's head declares. When the
// answer is out and fewer body bytes were read, the connection is closed: the unread rest
// would otherwise be taken for the next request on it.
void expect_request_body(std::size_t length);

// When the request on this thread's connection broke one of the limits: the status and text
// to answer with (httplib only knows that reading failed).
struct Refusal {
  int status;
  std::string text;
};
std::optional<Refusal> current_refusal();

// When the request on this thread's connection began to arrive.
std::chrono::steady_clock::time_point current_request_start();

// The address of the client on this thread's connection, known even when its request could
// not be read; "-" when the system cannot tell it.
std::string current_client_address();

class ConnectionServer {
 public:
  ConnectionServer(Router& router, ConnectionLimits limits, LogSink log);
  ~ConnectionServer();
  ConnectionServer(const ConnectionServer&) = delete;
  ConnectionServer& operator=(const ConnectionServer&) = delete;

  // Binds and listens; answers the port bound (useful with port 0).
  std::expected<int, std::string> bind(const std::string& address, int port);
  // Accepts until stop(). Each connection is served by one worker thread; workers are kept
  // for the next connection (starting and ending a thread per connection costs more than the
  // rest of a draft's own work) and end after a minute without one.
  void run();
  // Safe from any thread or after a signal was taken by sigwait: ends run() and wakes every
  // connection that waits for its client.
  void stop();
  // Waits until no connection is open, at most for the given time; true when none is.
  bool wait_until_idle(std::chrono::milliseconds limit);

  std::size_t open_connections() const;

 private:
  void work();
  void serve(int fd);
  void finish_connection(int fd);
  void forget(int fd);  // with mutex_ held

  Router& router_;
  ConnectionLimits limits_;
  LogSink log_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::map<int, std::string> open_;  // every accepted connection not yet closed, with its client
  std::map<std::string, std::size_t> per_client_;  // open connections by client (see client_of)
  std::deque<int> waiting_;        // accepted, no worker yet
  std::size_t idle_workers_ = 0;
  std::size_t workers_ = 0;
  std::condition_variable work_;
  std::condition_variable workers_gone_;
};

}  // namespace tovrin::service
