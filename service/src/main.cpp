// tovrin-service: drafts stock-image metadata with the caller's own Gemini key and offers the
// app's update information and installer. It keeps no state between requests.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "generation_service.hpp"
#include "settings.hpp"

int main(int argc, char** argv) {
  using namespace tovrin::service;
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto line = parse_command_line(args);
  if (!line) {
    std::cerr << "tovrin-service: " << line.error() << "\n" << usage_text();
    return 2;
  }
  if (line->show_help) {
    std::cout << usage_text();
    return 0;
  }

  // Signals are taken by sigwait below, so every thread started from here on must block them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  GenerationService service(line->settings, log_to_stderr);
  auto port = service.bind();
  if (!port) {
    std::cerr << "tovrin-service: " << port.error() << "\n";
    return 1;
  }
  const std::string& host = line->settings.listen_address;
  const bool v6 = host.find(':') != std::string::npos;
  const char* scheme = line->settings.tls_certificate.empty() ? "http" : "https";
  std::cout << "tovrin-service listening on " << scheme << "://" << (v6 ? "[" + host + "]" : host) << ":" << *port
            << std::endl;

  std::thread accept_loop([&service] { service.run(); });
  int taken = 0;
  sigwait(&stop_signals, &taken);
  log_to_stderr(std::string("stopping on signal ") + std::to_string(taken));
  service.stop();
  accept_loop.join();
  // A draft in flight may wait for Gemini up to its timeout; a stop does not wait that long.
  if (!service.wait_until_idle(std::chrono::seconds(2))) {
    log_to_stderr("leaving with requests still open");
    std::_Exit(0);
  }
  return 0;
}
