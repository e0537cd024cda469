#pragma once
// The service as a whole: the routes of /api/generate, /api/models, /api/update and
// /Tovrin_Setup.exe, CORS for the app's page, the request checks that run before any body is
// read, the access log, and the connection server that carries it all.

#include <memory>
#include <string>

#include "connection_server.hpp"
#include "settings.hpp"

namespace tovrin::service {

class GenerationService {
 public:
  GenerationService(ServiceSettings settings, LogSink log);
  ~GenerationService();

  std::expected<int, std::string> bind();
  void run();
  void stop();
  bool wait_until_idle(std::chrono::milliseconds limit);

 private:
  struct Routes;
  ServiceSettings settings_;
  LogSink log_;
  std::unique_ptr<Routes> routes_;
  ConnectionServer server_;
};

// One log line to standard error, whole lines even from several threads.
void log_to_stderr(const std::string& line);

}  // namespace tovrin::service
