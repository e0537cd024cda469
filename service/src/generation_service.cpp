#include "generation_service.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <iostream>
#include <optional>
#include <set>

#include "draft_request.hpp"
#include "gemini_client.hpp"
#include "gemini_messages.hpp"
#include "release_files.hpp"
#include "text.hpp"

namespace tovrin::service {

namespace {

using clock = std::chrono::steady_clock;
using HandlerResponse = httplib::Server::HandlerResponse;

constexpr std::size_t max_model_pages = 20;
constexpr std::string_view json_type = "application/json; charset=utf-8";

constexpr std::string_view generate_path = "/api/generate";
constexpr std::string_view models_path = "/api/models";
constexpr std::string_view update_path = "/api/update";
constexpr std::string_view installer_path = "/Tovrin_Setup.exe";

thread_local std::string log_note;

std::string dump(const ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void answer(httplib::Response& res, int status, const ordered_json& body) {
  res.status = status;
  res.set_content(dump(body), std::string(json_type));
}

void answer_error(httplib::Response& res, int status, const std::string& text) {
  answer(res, status, ordered_json{{"success", false}, {"error", text}});
}

// The method a path answers to, or none for a path the service does not have.
std::string_view method_of(std::string_view path) {
  if (path == generate_path) return "POST";
  if (path == models_path || path == update_path || path == installer_path) return "GET";
  return {};
}

std::string_view known_method(std::string_view method) {
  for (std::string_view known : {"GET", "HEAD", "POST", "OPTIONS"})
    if (method == known) return known;
  return "(other method)";
}

std::string_view text_for_status(int status) {
  switch (status) {
    case 400: return "The request could not be read.";
    case 404: return "Not found.";
    case 405: return "This method is not allowed here.";
    case 408: return "The request did not arrive in time.";
    case 413: return "The request is too large.";
    case 414: return "The request address is too long.";
    case 416: return "The requested range cannot be served.";
    default: return status >= 500 ? "The service failed to handle the request." : "The request failed.";
  }
}

// httplib parses the Range header into the request and applies those ranges to whatever answer
// goes out, a JSON body or an error included, without checking them against its length. Only
// the installer is ever sent in part, so every other answer is sent whole.
std::vector<httplib::Range>& ranges_of(const httplib::Request& req) {
  // The request is httplib's own, not const where it lives; only the handlers see it as const.
  return const_cast<httplib::Request&>(req).ranges;
}

// The bytes [first, last] of a file of `size` bytes that one range asks for (httplib writes -1
// for a bound that is not given), or none when the range lies outside the file.
std::optional<httplib::Range> range_within(httplib::Range range, std::uint64_t size) {
  const auto end = static_cast<ssize_t>(size) - 1;
  auto [first, last] = range;
  if (first < 0) {
    // "-n": the last n bytes.
    if (last <= 0 || size == 0) return std::nullopt;
    return httplib::Range{std::max<ssize_t>(0, end + 1 - last), end};
  }
  if (first > end || (last >= 0 && last < first)) return std::nullopt;
  return httplib::Range{first, last < 0 ? end : std::min(last, end)};
}

}  // namespace

struct GenerationService::Routes {
  Routes(const ServiceSettings& settings, LogSink& log)
      : settings(settings), log(log), gemini(settings.gemini, settings.gemini_timeout) {}

  bool allowed_origin(const std::string& origin) const {
    return std::find(settings.allowed_origins.begin(), settings.allowed_origins.end(), origin) !=
           settings.allowed_origins.end();
  }

  // Everything here runs before any body is read, so an unwanted body is never taken in.
  HandlerResponse before_routing(const httplib::Request& req, httplib::Response& res) {
    log_note.clear();
    if (req.path != installer_path) ranges_of(req).clear();
    if (req.has_header("Transfer-Encoding")) {
      close_connection_after_answer();
      answer_error(res, 411, "Send the request body with a Content-Length; chunked bodies are not taken.");
      return HandlerResponse::Handled;
    }
    if (req.has_header("Content-Encoding") && req.get_header_value("Content-Encoding") != "identity") {
      close_connection_after_answer();
      answer_error(res, 415, "Compressed request bodies are not taken.");
      return HandlerResponse::Handled;
    }
    const std::size_t lengths = req.get_header_value_count("Content-Length");
    if (lengths > 1) {
      close_connection_after_answer();
      answer_error(res, 400, "The request has more than one Content-Length.");
      return HandlerResponse::Handled;
    }
    if (lengths == 1) {
      const std::string length = req.get_header_value("Content-Length");
      if (!is_ascii_digits(length) || length.size() > 18) {
        close_connection_after_answer();
        answer_error(res, 400, "The Content-Length is not a number.");
        return HandlerResponse::Handled;
      }
      if (std::stoull(length) > settings.max_request_bytes) {
        close_connection_after_answer();
        answer_error(res, 413, "The request is larger than the limit of " +
                                   std::to_string(settings.max_request_bytes) + " bytes.");
        return HandlerResponse::Handled;
      }
      // A body the route never reads (a GET's, or one refused below) must not stay on the
      // connection to pass for the next request.
      expect_request_body(static_cast<std::size_t>(std::stoull(length)));
    } else if (req.method == "POST") {
      close_connection_after_answer();
      answer_error(res, 411, "The request needs a Content-Length.");
      return HandlerResponse::Handled;
    }
    const std::string origin = req.get_header_value("Origin");
    if (!origin.empty() && !allowed_origin(origin)) {
      close_connection_after_answer();
      answer_error(res, 403, "This origin may not use the service.");
      return HandlerResponse::Handled;
    }
    if (req.method == "OPTIONS") {
      preflight(req, res);
      return HandlerResponse::Handled;
    }
    return HandlerResponse::Unhandled;
  }

  void preflight(const httplib::Request& req, httplib::Response& res) const {
    const std::string_view method = method_of(req.path);
    if (method.empty()) {
      answer_error(res, 404, "Not found.");
      return;
    }
    res.status = 204;
    res.set_header("Allow", "OPTIONS, " + std::string(method));
    if (req.has_header("Origin")) {
      res.set_header("Access-Control-Allow-Methods", std::string(method) + ", OPTIONS");
      res.set_header("Access-Control-Allow-Headers", "Content-Type, Accept");
      res.set_header("Access-Control-Max-Age", "600");
    }
  }

  void after_routing(const httplib::Request& req, httplib::Response& res) const {
    const std::string origin = req.get_header_value("Origin");
    if (!origin.empty() && allowed_origin(origin)) res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Vary", "Origin");
    res.set_header("X-Content-Type-Options", "nosniff");
    if (!res.has_header("Cache-Control")) res.set_header("Cache-Control", "no-store");
    // Only the service's own methods and paths are written out: whatever else a client sends
    // in their place (a query, an unknown path, a request line that is a pasted key) may carry
    // a secret.
    const std::string_view path = method_of(req.path).empty() ? "(other path)" : std::string_view(req.path);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - current_request_start()).count();
    std::string line = current_client_address() + " " + std::string(known_method(req.method)) + " " +
                       std::string(path) + " " + std::to_string(res.status) + " " + std::to_string(ms) + " ms";
    if (!log_note.empty()) line += " " + log_note;
    log(line);
  }

  HandlerResponse on_error(const httplib::Request& req, httplib::Response& res) const {
    // httplib's own 416 for a Range header it could not parse keeps the ranges it did parse.
    ranges_of(req).clear();
    if (!res.body.empty() || res.content_length_ > 0) return HandlerResponse::Unhandled;
    // An error httplib raised itself; after a request it could not read, what follows on the
    // connection cannot be trusted to start a new one.
    if (res.status == 400 || res.status == 414 || res.status == 413) close_connection_after_answer();
    if (auto refusal = current_refusal()) {
      close_connection_after_answer();
      answer_error(res, refusal->status, refusal->text);
    } else {
      answer_error(res, res.status, std::string(text_for_status(res.status)));
    }
    log_note.clear();
    if (req.path.empty()) log_note = "(unreadable request)";
    return HandlerResponse::Handled;
  }

  void on_exception(const httplib::Request&, httplib::Response& res, std::exception_ptr ep) const {
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      log(std::string("request handler failed: ") + loggable(e.what()));
    } catch (...) {
      log("request handler failed");
    }
    answer_error(res, 500, "The service failed to handle the request.");
  }

  // An answer from Google that is not a success, or no answer at all, as the page's error.
  void upstream_failure(httplib::Response& res, const UpstreamReply& reply, std::string_view what,
                        const std::string& key) const {
    switch (reply.failure) {
      case UpstreamReply::Failure::timed_out:
        log(std::string(what) + ": " + reply.detail);
        return answer_error(res, 504, "Gemini did not answer in time.");
      case UpstreamReply::Failure::unreachable:
        log(std::string(what) + ": " + reply.detail);
        return answer_error(res, 502, "Gemini could not be reached.");
      case UpstreamReply::Failure::too_large:
        log(std::string(what) + ": " + reply.detail);
        return answer_error(res, 502, "Gemini's answer was too large.");
      case UpstreamReply::Failure::none: break;
    }
    const std::string message = google_error_message(reply.status, reply.body, key);
    log(std::string(what) + ": Gemini answered " + std::to_string(reply.status) + ": " + loggable(message));
    answer_error(res, reply.status == 429 ? 429 : 502, message);
  }

  void generate(const httplib::Request& req, httplib::Response& res) const {
    auto request = parse_draft_request(req.body);
    if (!request) return answer_error(res, 400, request.error());
    const DraftParams& params = request->params;
    const bool automatic = params.model_preference == "auto";
    const std::vector<std::string> models =
        automatic ? settings.model_order : std::vector<std::string>{params.model_preference};
    const std::string body = build_generate_body(params, request->image_base64);

    for (std::size_t i = 0; i < models.size(); ++i) {
      const std::string& model = models[i];
      const UpstreamReply reply = gemini.generate_content(model, request->api_key, body);
      log_note = "model=" + model;
      if (reply.failure == UpstreamReply::Failure::none && reply.status == 429 && automatic &&
          i + 1 < models.size()) {
        log(model + " is over its rate limit; trying " + models[i + 1]);
        continue;
      }
      if (reply.failure != UpstreamReply::Failure::none || reply.status < 200 || reply.status >= 300)
        return upstream_failure(res, reply, model, request->api_key);
      auto output = read_generate_answer(reply.body);
      if (!output) {
        log(model + ": " + output.error());
        return answer_error(res, 502, output.error());
      }
      auto draft = finish_draft(*output, params);
      if (!draft) {
        log(model + ": " + draft.error());
        return answer_error(res, 502, draft.error());
      }
      return answer(res, 200, ordered_json{{"success", true}, {"data", std::move(*draft)}});
    }
    answer_error(res, 500, "No model is configured.");
  }

  void models(const httplib::Request& req, httplib::Response& res) const {
    const std::string key = req.get_param_value("user_gemini_key");
    if (auto ok = check_api_key(key); !ok) return answer_error(res, 400, ok.error());
    ordered_json entries = ordered_json::array();
    std::set<std::string> tokens_seen;
    std::string token;
    for (std::size_t page = 0; page < max_model_pages; ++page) {
      const UpstreamReply reply = gemini.list_models(key, token);
      if (reply.failure != UpstreamReply::Failure::none || reply.status < 200 || reply.status >= 300)
        return upstream_failure(res, reply, "model list", key);
      auto read = read_model_page(reply.body);
      if (!read) {
        log("model list: " + read.error());
        return answer_error(res, 502, read.error());
      }
      for (const auto& m : read->models) entries.push_back(to_json(m));
      // A page token seen before would start the same walk again.
      if (read->next_page_token.empty() || !tokens_seen.insert(read->next_page_token).second) break;
      token = read->next_page_token;
    }
    answer(res, 200, ordered_json{{"success", true}, {"data", std::move(entries)}});
  }

  void update(const httplib::Request& req, httplib::Response& res) const {
    auto info = read_update_info(settings.manifest_path, req.get_param_value("lang"));
    if (!info) {
      log("release manifest " + loggable(settings.manifest_path.string()) + ": " + info.error());
      return answer_error(res, 500, "The release manifest cannot be read.");
    }
    answer(res, 200, ordered_json{{"success", true}, {"data", *info ? std::move(**info) : ordered_json(nullptr)}});
  }

  void installer(const httplib::Request& req, httplib::Response& res) const {
    auto& ranges = ranges_of(req);
    auto file = open_regular_file(settings.installer_path);
    if (!file) {
      ranges.clear();
      if (file.error().problem == FileProblem::unusable)
        log("installer " + loggable(settings.installer_path.string()) + ": " + file.error().detail);
      return answer_error(res, 404, "No installer is offered.");
    }
    std::shared_ptr<OpenFile> open(std::move(*file));
    // A download resumes with one range; several at once are answered with the whole file
    // rather than as many copies of its parts as the client cares to ask for.
    if (ranges.size() > 1) ranges.clear();
    if (ranges.size() == 1) {
      const auto part = range_within(ranges.front(), open->size());
      if (!part) {
        ranges.clear();
        res.set_header("Content-Range", "bytes */" + std::to_string(open->size()));
        return answer_error(res, 416, "The requested range lies outside the installer.");
      }
      ranges.front() = *part;
    }
    // The status is left to httplib: 200, or 206 when a range is kept.
    res.set_header("Content-Disposition", "attachment; filename=\"Tovrin_Setup.exe\"");
    res.set_header("Cache-Control", "no-cache");
    res.set_content_provider(
        static_cast<std::size_t>(open->size()), "application/octet-stream",
        [open](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          std::array<char, 64 * 1024> chunk;
          for (;;) {
            const ssize_t n = ::pread(open->fd(), chunk.data(), std::min(length, chunk.size()),
                                      static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            // A file cut short while being sent ends the answer early rather than padding it.
            if (n <= 0) return false;
            return sink.write(chunk.data(), static_cast<std::size_t>(n));
          }
        });
  }

  const ServiceSettings& settings;
  LogSink& log;
  GeminiClient gemini;
};

namespace {

ConnectionLimits limits_of(const ServiceSettings& s) {
  ConnectionLimits limits;
  limits.idle_timeout = s.client_timeout;
  limits.read_timeout = s.client_timeout;
  limits.request_deadline = s.request_deadline;
  limits.write_timeout = std::max<std::chrono::milliseconds>(s.client_timeout, std::chrono::seconds(10));
  limits.max_body_bytes = s.max_request_bytes;
  limits.max_connections = s.max_connections;
  limits.max_connections_per_client = s.max_connections_per_address;
  return limits;
}

}  // namespace

GenerationService::GenerationService(ServiceSettings settings, LogSink log)
    : settings_(std::move(settings)),
      log_(std::move(log)),
      routes_(std::make_unique<Routes>(settings_, log_)),
      server_(router_, limits_of(settings_), log_) {
  Routes& r = *routes_;
  router_.set_payload_max_length(settings_.max_request_bytes);
  router_.set_keep_alive_max_count(ConnectionLimits{}.max_requests_per_connection);
  router_.set_keep_alive_timeout(std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(settings_.client_timeout).count()));
  router_.set_pre_routing_handler([&r](const auto& req, auto& res) { return r.before_routing(req, res); });
  router_.set_post_routing_handler([&r](const auto& req, auto& res) { r.after_routing(req, res); });
  router_.set_error_handler(httplib::Server::HandlerWithResponse(
      [&r](const httplib::Request& req, httplib::Response& res) { return r.on_error(req, res); }));
  router_.set_exception_handler([&r](const auto& req, auto& res, std::exception_ptr ep) { r.on_exception(req, res, ep); });
  router_.Post(std::string(generate_path), [&r](const auto& req, auto& res) { r.generate(req, res); });
  router_.Get(std::string(models_path), [&r](const auto& req, auto& res) { r.models(req, res); });
  router_.Get(std::string(update_path), [&r](const auto& req, auto& res) { r.update(req, res); });
  router_.Get(std::string(installer_path), [&r](const auto& req, auto& res) { r.installer(req, res); });
}

GenerationService::~GenerationService() {
  server_.stop();
  server_.wait_until_idle(std::chrono::seconds(30));
  router_.stop_inert_listener();
}

std::expected<int, std::string> GenerationService::bind() {
  if (auto started = router_.start_inert_listener(); !started) return std::unexpected(started.error());
  return server_.bind(settings_.listen_address, settings_.port);
}

void GenerationService::run() { server_.run(); }
void GenerationService::stop() { server_.stop(); }
bool GenerationService::wait_until_idle(std::chrono::milliseconds limit) { return server_.wait_until_idle(limit); }

void log_to_stderr(const std::string& line) {
  static std::mutex mutex;
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  const std::string whole = std::string(stamp) + " " + line + "\n";
  std::lock_guard lock(mutex);
  [[maybe_unused]] const auto n = ::write(STDERR_FILENO, whole.data(), whole.size());
}

}  // namespace tovrin::service
