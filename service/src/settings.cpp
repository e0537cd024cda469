/*
 * Builds ServiceSettings from built-in defaults, an optional JSON config file and command-line
 * flags, checking values as they are set. parse_command_line collects all flags first, then
 * applies each --config file, then the other flags, so flags win whatever their position. It ends
 * with load_tls_files, which reads the certificate and key named by either source. Shared checkers
 * such as split_authority, is_host_text and is_loopback_host back both the origin list and the
 * Gemini base address. Each set_ helper leaves its settings unchanged when its check fails.
 */
#include "settings.hpp"

#include <cctype>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "draft_request.hpp"
#include "text.hpp"

namespace tovrin::service {

namespace {

using nlohmann::json;

// Splits the --model-order text, dropping parts that tidy_text leaves empty. The loop runs once
// past the last comma to take the final part.
std::vector<std::string> split_commas(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
    std::string part = tidy_text(text.substr(start, end - start));
    if (!part.empty()) parts.push_back(std::move(part));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return parts;
}

// Port 0 is allowed and means any free port, as usage_text says. The range check comes before the
// narrowing cast.
std::expected<void, std::string> set_port(ServiceSettings& s, long long value) {
  if (value < 0 || value > 65535) return std::unexpected("port must be a whole number from 0 to 65535");
  s.port = static_cast<int>(value);
  return {};
}

// Stores the text and the parsed endpoint together and only on success, so a failed value leaves
// both as they were.
std::expected<void, std::string> set_base(ServiceSettings& s, std::string_view url) {
  auto endpoint = parse_gemini_base(url);
  if (!endpoint) return std::unexpected(endpoint.error());
  s.gemini_base_url = std::string(url);
  s.gemini = std::move(*endpoint);
  return {};
}

// Builds the new order aside and stores each id as model_id_of returns it. One bad id therefore
// leaves the previous order whole, and an empty list is refused.
std::expected<void, std::string> set_models(ServiceSettings& s, const std::vector<std::string>& ids) {
  if (ids.empty()) return std::unexpected("model order must name at least one model");
  std::vector<std::string> order;
  for (const auto& id : ids) {
    auto checked = model_id_of(id);
    if (!checked) return std::unexpected("model order: \"" + loggable(id, 80) + "\" is not a model id");
    order.push_back(*checked);
  }
  s.model_order = std::move(order);
  return {};
}

std::expected<void, std::string> set_origins(ServiceSettings& s, const std::vector<std::string>& origins) {
  if (origins.empty()) return std::unexpected("allowed origins must name at least one origin");
  for (const auto& o : origins)
    if (!is_origin_text(o))
      return std::unexpected("allowed origin \"" + loggable(o, 80) + "\" is not scheme://host[:port]");
  s.allowed_origins = origins;
  return {};
}

// Fractional seconds are kept to the millisecond, so 2.5 becomes 2500 ms. The !(x > 0) form
// refuses zero and negatives.
std::expected<std::chrono::milliseconds, std::string> seconds_of(const json& v, const std::string& key) {
  if (!v.is_number() || !(v.get<double>() > 0) || v.get<double>() > 3600)
    return std::unexpected(key + " must be a number of seconds above 0 and at most 3600");
  return std::chrono::milliseconds(static_cast<long long>(std::llround(v.get<double>() * 1000)));
}

// Integers only, with both bounds inclusive; a float such as 8.0 fails is_number_integer.
std::expected<std::size_t, std::string> count_of(const json& v, const std::string& key, long long low,
                                                 long long high) {
  if (!v.is_number_integer() || v.get<long long>() < low || v.get<long long>() > high)
    return std::unexpected(key + " must be a whole number from " + std::to_string(low) + " to " +
                           std::to_string(high));
  return static_cast<std::size_t>(v.get<long long>());
}

std::expected<std::vector<std::string>, std::string> text_list(const json& v, const std::string& key) {
  if (v.is_string()) return std::vector<std::string>{v.get<std::string>()};
  if (!v.is_array()) return std::unexpected(key + " must be a list of texts");
  std::vector<std::string> out;
  for (const auto& item : v) {
    if (!item.is_string()) return std::unexpected(key + " must be a list of texts");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Relative paths are taken from base, the config file's folder, not the working directory. An
// empty text clears the path.
std::filesystem::path path_from(const std::filesystem::path& base, const std::string& text) {
  if (text.empty()) return {};
  std::filesystem::path p(text);
  return p.is_absolute() ? p : base / p;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  int groups = 0;
  std::size_t start = 0;
  while (start <= host.size()) {
    const std::size_t dot = host.find('.', start);
    const std::string_view group = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!is_ascii_digits(group) || group.size() > 3 || std::stoi(std::string(group)) > 255) return false;
    ++groups;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return groups == 4;
}

bool is_host_text(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    if (host.back() != ']' || host.size() < 4) return false;
    for (char c : host.substr(1, host.size() - 2))
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return false;
    return true;
  }
  for (char c : host)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')) return false;
  return true;
}

// host[:port]; port_out stays 0 when none is written.
bool split_authority(std::string_view authority, std::string_view& host, int& port_out) {
  // For "[::1]:8080" the port search starts after the ']', so colons inside the brackets are not
  // taken as the port. An unbracketed host splits at its first colon, so "a:b:80" fails on the
  // port "b:80". Port 0 is refused, since 0 here means no port was written.
  port_out = 0;
  std::size_t colon = std::string_view::npos;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return false;
      colon = close + 1;
    }
  } else {
    colon = authority.find(':');
  }
  host = authority.substr(0, colon);
  if (colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    if (!is_ascii_digits(port) || port.size() > 5) return false;
    port_out = std::stoi(std::string(port));
    if (port_out < 1 || port_out > 65535) return false;
  }
  return is_host_text(host);
}

std::expected<void, std::string> apply_config_object(ServiceSettings& s, const json& c,
                                                     const std::filesystem::path& base) {
  // Each branch either returns its own error or leaves a result in done, whose default is success
  // and which is checked after the branch.
  for (const auto& [key, v] : c.items()) {
    std::expected<void, std::string> done;
    if (key == "listen_address") {
      if (!v.is_string() || v.get_ref<const std::string&>().empty()) return std::unexpected("listen_address must be a non-empty text");
      s.listen_address = v.get<std::string>();
    } else if (key == "port") {
      if (!v.is_number_integer()) return std::unexpected("port must be a whole number from 0 to 65535");
      done = set_port(s, v.get<long long>());
    } else if (key == "gemini_base_url") {
      if (!v.is_string()) return std::unexpected("gemini_base_url must be a text");
      done = set_base(s, v.get<std::string>());
    } else if (key == "model_order") {
      auto ids = text_list(v, key);
      if (!ids) return std::unexpected(ids.error());
      done = set_models(s, *ids);
    } else if (key == "manifest_path" || key == "installer_path") {
      if (!v.is_string()) return std::unexpected(key + " must be a text");
      (key == "manifest_path" ? s.manifest_path : s.installer_path) = path_from(base, v.get<std::string>());
    } else if (key == "allowed_origins") {
      auto origins = text_list(v, key);
      if (!origins) return std::unexpected(origins.error());
      done = set_origins(s, *origins);
    } else if (key == "max_request_bytes") {
      // Bounds run from 1 KiB to 64 MiB, both inclusive.
      auto n = count_of(v, key, 1024, 64LL * 1024 * 1024);
      if (!n) return std::unexpected(n.error());
      s.max_request_bytes = *n;
    } else if (key == "max_connections" || key == "max_connections_per_address") {
      auto n = count_of(v, key, 1, 65536);
      if (!n) return std::unexpected(n.error());
      (key == "max_connections" ? s.max_connections : s.max_connections_per_address) = *n;
    } else if (key == "max_drafts" || key == "max_model_lists") {
      auto n = count_of(v, key, 1, 1024);
      if (!n) return std::unexpected(n.error());
      (key == "max_drafts" ? s.max_drafts : s.max_model_lists) = *n;
    } else if (key == "tls_certificate_path" || key == "tls_key_path") {
      if (!v.is_string()) return std::unexpected(key + " must be a text");
      (key == "tls_certificate_path" ? s.tls_certificate_path : s.tls_key_path) = path_from(base, v.get<std::string>());
    } else if (key == "gemini_timeout_seconds" || key == "client_timeout_seconds" ||
               key == "request_deadline_seconds" || key == "head_deadline_seconds") {
      // In the chained choice below, request_deadline_seconds is the key that falls through to the
      // last branch.
      auto t = seconds_of(v, key);
      if (!t) return std::unexpected(t.error());
      (key == "gemini_timeout_seconds" ? s.gemini_timeout
       : key == "client_timeout_seconds" ? s.client_timeout
       : key == "head_deadline_seconds"  ? s.head_deadline
                                         : s.request_deadline) = *t;
    } else if (key.starts_with("//")) {
      // A comment: JSON has none, so the maker's notes live under keys like "//".
    } else {
      // Unknown keys are refused, not ignored, so a misspelt setting makes main exit instead of
      // keeping the default. The key passes through loggable before it is quoted.
      return std::unexpected("unknown setting \"" + loggable(key, 80) + "\"");
    }
    if (!done) return std::unexpected(done.error());
  }
  return {};
}

}  // namespace

bool is_origin_text(std::string_view origin) {
  const std::size_t sep = origin.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  for (char c : origin.substr(0, sep))
    if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
          c == '+' || c == '-' || c == '.'))
      return false;
  std::string_view host;
  int port = 0;
  return split_authority(origin.substr(sep + 3), host, port);
}

std::expected<GeminiEndpoint, std::string> parse_gemini_base(std::string_view url) {
  const std::string bad = "gemini base \"" + loggable(url, 120) + "\" must be https://host[:port][/path]" +
                          " (http only for a loopback host)";
  std::string_view rest;
  bool secure = false;
  if (url.starts_with("https://")) {
    secure = true;
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else {
    return std::unexpected(bad);
  }
  // Query, fragment, user part and whitespace are refused before the split, so none of them can
  // reach the host or prefix.
  if (rest.find_first_of("?#@ \t\r\n") != std::string_view::npos) return std::unexpected(bad);
  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  std::string prefix = slash == std::string_view::npos ? "" : std::string(rest.substr(slash));
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  std::string_view host;
  int port = 0;
  if (!split_authority(authority, host, port)) return std::unexpected(bad);
  if (!secure && !is_loopback_host(host)) return std::unexpected(bad);
  if (port == 0) port = secure ? 443 : 80;
  return GeminiEndpoint{(secure ? "https://" : "http://") + std::string(host) + ":" + std::to_string(port),
                        prefix};
}

std::expected<void, std::string> apply_config_file(ServiceSettings& settings,
                                                   const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("cannot read the config file " + file.string());
  std::stringstream text;
  text << in.rdbuf();
  const json config = json::parse(text.str(), nullptr, false);
  if (config.is_discarded() || !config.is_object())
    return std::unexpected("the config file " + file.string() + " is not a JSON object");
  // Relative paths inside the file resolve against its own folder, made absolute first so that a
  // relative --config path still works. Errors are prefixed with the file name.
  auto done = apply_config_object(settings, config, std::filesystem::absolute(file).parent_path());
  if (!done) return std::unexpected(file.string() + ": " + done.error());
  return {};
}

// A first pass only collects flags, as "--name=value" or "--name value"; in the second form the
// next argument is taken whatever it looks like. --help returns at once, but only if no earlier
// argument has already failed.
std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string> args) {
  struct Flag {
    std::string name;
    std::string value;
  };
  std::vector<Flag> flags;
  CommandLine line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      line.show_help = true;
      return line;
    }
    if (!a.starts_with("--")) return std::unexpected("unexpected argument \"" + loggable(a, 80) + "\"");
    const std::size_t eq = a.find('=');
    Flag f{a.substr(0, eq), ""};
    if (eq != std::string::npos) {
      f.value = a.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      f.value = args[++i];
    } else {
      return std::unexpected(f.name + " needs a value");
    }
    flags.push_back(std::move(f));
  }

  ServiceSettings& s = line.settings;
  // Every --config file is applied, in the order given, before any other flag, so a flag overrides
  // the config file even when written before --config.
  for (const auto& f : flags) {
    if (f.name == "--config") {
      if (auto done = apply_config_file(s, f.value); !done) return std::unexpected(done.error());
    }
  }
  // Repeated --allowed-origin values gather here and replace the list once, after the loop. With
  // none given, the configured or default list stays.
  std::vector<std::string> origins;
  for (const auto& f : flags) {
    std::expected<void, std::string> done;
    if (f.name == "--config") {
      continue;
    } else if (f.name == "--listen") {
      if (f.value.empty()) return std::unexpected("--listen needs an address");
      s.listen_address = f.value;
    } else if (f.name == "--port") {
      if (!is_ascii_digits(f.value) || f.value.size() > 5) return std::unexpected("port must be a whole number from 0 to 65535");
      done = set_port(s, std::stoll(f.value));
    } else if (f.name == "--gemini-base") {
      done = set_base(s, f.value);
    } else if (f.name == "--model-order") {
      done = set_models(s, split_commas(f.value));
    } else if (f.name == "--manifest") {
      // Flag paths resolve against the working directory, unlike config paths. An empty value
      // clears a path the config file set.
      s.manifest_path = f.value.empty() ? std::filesystem::path() : std::filesystem::absolute(f.value);
    } else if (f.name == "--installer") {
      s.installer_path = f.value.empty() ? std::filesystem::path() : std::filesystem::absolute(f.value);
    } else if (f.name == "--allowed-origin") {
      origins.push_back(f.value);
    } else if (f.name == "--tls-certificate") {
      s.tls_certificate_path = f.value.empty() ? std::filesystem::path() : std::filesystem::absolute(f.value);
    } else if (f.name == "--tls-key") {
      s.tls_key_path = f.value.empty() ? std::filesystem::path() : std::filesystem::absolute(f.value);
    } else {
      return std::unexpected("unknown flag " + loggable(f.name, 80));
    }
    if (!done) return std::unexpected(done.error());
  }
  if (!origins.empty()) {
    if (auto done = set_origins(s, origins); !done) return std::unexpected(done.error());
  }
  if (auto done = load_tls_files(s); !done) return std::unexpected(done.error());
  return line;
}

// With neither path set, HTTPS stays off and tls_certificate stays empty, which main uses to print
// http; exactly one path set is refused. Each file must hold a "-----BEGIN " marker, and the
// certificate is read and stored before the key.
std::expected<void, std::string> load_tls_files(ServiceSettings& s) {
  if (s.tls_certificate_path.empty() && s.tls_key_path.empty()) return {};
  if (s.tls_certificate_path.empty() || s.tls_key_path.empty())
    return std::unexpected("HTTPS needs both tls_certificate_path and tls_key_path");
  for (auto [path, text] : {std::pair{&s.tls_certificate_path, &s.tls_certificate}, std::pair{&s.tls_key_path, &s.tls_key}}) {
    std::ifstream in(*path, std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    if (!in || read.str().find("-----BEGIN ") == std::string::npos)
      return std::unexpected("cannot read a PEM file at " + path->string());
    *text = read.str();
  }
  return {};
}

// Apart from default_port, the defaults listed here are fixed text, so a changed default in the
// settings needs this text changed to match.
std::string usage_text() {
  return "Usage: tovrin-service [--config FILE] [--listen ADDRESS] [--port N]\n"
         "                      [--gemini-base URL] [--model-order ID,ID,...]\n"
         "                      [--manifest FILE] [--installer FILE] [--allowed-origin ORIGIN]...\n"
         "                      [--tls-certificate FILE --tls-key FILE]\n"
         "\n"
         "Drafts stock-image metadata with the caller's Gemini key and offers update information.\n"
         "Flags override the config file; the config file overrides the built-in defaults:\n"
         "  listen_address            127.0.0.1\n"
         "  port                      " + std::to_string(default_port) + " (0: any free port)\n"
         "  gemini_base_url           https://generativelanguage.googleapis.com\n"
         "  model_order               gemini-2.5-flash, gemini-2.5-flash-lite, gemini-2.0-flash\n"
         "  manifest_path             none (/api/update offers nothing)\n"
         "  installer_path            none (/Tovrin_Setup.exe answers 404)\n"
         "  allowed_origins           tovrin://localhost\n"
         "  max_request_bytes         8388608\n"
         "  gemini_timeout_seconds    60\n"
         "  client_timeout_seconds    5 (silence while a request arrives; idle keep-alive)\n"
         "  head_deadline_seconds     10 (a whole request head)\n"
         "  request_deadline_seconds  30 (a whole request, head and body)\n"
         "  max_connections           1024 (open at once; each costs a socket)\n"
         "  max_connections_per_address 8 (an IPv6 client's /64 counts as one address)\n"
         "  max_drafts                64 (drafts at once, from the first body byte to the answer)\n"
         "  max_model_lists           16 (model lists at once)\n"
         "  tls_certificate_path      none (plain HTTP; with tls_key_path: HTTPS only)\n"
         "  tls_key_path              none\n"
         "The release manifest is a JSON object: version, notes, release_date, download_url.\n";
}

}  // namespace tovrin::service
