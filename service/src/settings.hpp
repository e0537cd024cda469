#pragma once
// The service's own settings: built-in defaults, then a JSON config file (--config), then the
// command-line flags. Relative paths in the config file are taken from the file's folder,
// relative paths in flags from the working folder.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gemini_client.hpp"

namespace tovrin::service {

inline constexpr int default_port = 8737;

struct ServiceSettings {
  std::string listen_address = "127.0.0.1";
  int port = default_port;  // 0 takes any free port
  std::string gemini_base_url = "https://generativelanguage.googleapis.com";
  GeminiEndpoint gemini{"https://generativelanguage.googleapis.com:443", ""};
  std::vector<std::string> model_order = {"gemini-2.5-flash", "gemini-2.5-flash-lite", "gemini-2.0-flash"};
  std::filesystem::path manifest_path;   // empty: no update is offered
  std::filesystem::path installer_path;  // empty: no installer is offered
  std::vector<std::string> allowed_origins = {"tovrin://localhost"};
  std::size_t max_request_bytes = 8 * 1024 * 1024;
  std::chrono::milliseconds gemini_timeout{60'000};
  std::chrono::milliseconds client_timeout{5'000};     // silence allowed while a request arrives
  std::chrono::milliseconds head_deadline{10'000};     // whole request head
  std::chrono::milliseconds request_deadline{30'000};  // whole request head and body
  // A connection costs a socket, not a thread, so many can be open at once.
  std::size_t max_connections = 1024;
  std::size_t max_connections_per_address = 8;  // an IPv6 client's whole /64 counts as one
  // Requests that wait on Google, each kind within a share of its own.
  std::size_t max_drafts = 64;
  std::size_t max_model_lists = 16;
  // HTTPS: PEM files of the certificate chain and its private key (both or neither), and
  // their texts once read.
  std::filesystem::path tls_certificate_path;
  std::filesystem::path tls_key_path;
  std::string tls_certificate;
  std::string tls_key;
};

struct CommandLine {
  bool show_help = false;
  ServiceSettings settings;
};

std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string> args);
std::expected<void, std::string> apply_config_file(ServiceSettings& settings,
                                                   const std::filesystem::path& file);
// Reads the certificate and key files named in the settings, when they are.
std::expected<void, std::string> load_tls_files(ServiceSettings& settings);

// "https://host[:port][/prefix]", or "http://..." when the host is this machine's loopback
// address: the user's key must not cross a network in clear text.
std::expected<GeminiEndpoint, std::string> parse_gemini_base(std::string_view url);

// "scheme://host[:port]" exactly as a browser sends it in the Origin header.
bool is_origin_text(std::string_view origin);

std::string usage_text();

}  // namespace tovrin::service
