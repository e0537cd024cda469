/*
 * Answers the service's HTTP requests: admit sorts a request by its headers, path and method
 * before any body is read, serve runs the handler for the path, and finish adds the headers every
 * answer shares and writes one log line. Drafts go to Gemini in model order, moving to the next
 * model on a rate limit only when the preference is auto. Model lists are walked page by page up
 * to a cap. The installer is sent from an open file, honouring one byte range. GenerationService
 * owns the settings, the log sink, the Routes and the server, and Routes holds references to the
 * first two, so they must outlive it.
 */
#include "generation_service.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>

#include "draft_request.hpp"
#include "gemini_client.hpp"
#include "gemini_messages.hpp"
#include "release_files.hpp"
#include "text.hpp"

namespace tovrin::service {

namespace {

// Cap on model-list pages walked per request, so Google handing out fresh tokens cannot keep one
// request fetching; at 1,000 models a page that is up to 20,000 entries.
constexpr std::size_t max_model_pages = 20;
constexpr std::string_view json_type = "application/json; charset=utf-8";

// The four routes; method_of maps each to the one method it takes, and known_path uses the same
// map to decide which paths may be logged as sent.
constexpr std::string_view generate_path = "/api/generate";
constexpr std::string_view models_path = "/api/models";
constexpr std::string_view update_path = "/api/update";
constexpr std::string_view installer_path = "/Tovrin_Setup.exe";

// Compact text; error_handler_t::replace puts U+FFFD in place of invalid UTF-8 instead of
// throwing, so a bad byte from Google or the client cannot fail the answer.
std::string dump(const ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void answer(HttpAnswer& res, int status, const ordered_json& body) {
  res.status = status;
  res.body = dump(body);
  res.set_header("Content-Type", std::string(json_type));
}

// Every error body has the same shape, {"success": false, "error": text}.
void answer_error(HttpAnswer& res, int status, const std::string& text) {
  answer(res, status, ordered_json{{"success", false}, {"error", text}});
}

// The close flag is carried on the answer as given; admit passes true for its 415, 413, 411 and
// 403 refusals, but not for 404 or 405.
HttpAnswer error_answer(int status, const std::string& text, bool close = false) {
  HttpAnswer res;
  answer_error(res, status, text);
  res.close = close;
  return res;
}

// The method a path answers to, or none for a path the service does not have.
std::string_view method_of(std::string_view path) {
  if (path == generate_path) return "POST";
  if (path == models_path || path == update_path || path == installer_path) return "GET";
  return {};
}

// Yields only one of the four listed literals or a fixed placeholder, so a method text of the
// client's own choosing never reaches the log.
std::string_view known_method(std::string_view method) {
  for (std::string_view known : {"GET", "HEAD", "POST", "OPTIONS"})
    if (method == known) return known;
  return "(other method)";
}

std::string_view known_path(std::string_view path) {
  return method_of(path).empty() ? "(other path)" : path;
}

// Also read_ranges' form of a suffix range: first is -1 and last holds the byte count.
struct ByteRange {
  std::int64_t first;  // -1: the last `last` bytes
  std::int64_t last;   // -1: to the end
};

// The byte ranges of a Range header ("bytes=0-99", "bytes=100-", "bytes=-100", several with
// commas), or none when it cannot be read.
std::optional<std::vector<ByteRange>> read_ranges(std::string_view text) {
  if (text.size() < 6 || !same_name(text.substr(0, 6), "bytes=")) return std::nullopt;
  text.remove_prefix(6);
  std::vector<ByteRange> ranges;
  // -2 marks an unreadable number, kept apart from -1, which stands for an absent end; at most 18
  // digits keeps std::stoll within int64 and never throwing.
  const auto number = [](std::string_view s) -> std::int64_t {
    if (s.empty() || s.size() > 18 || !is_ascii_digits(s)) return -2;
    return std::stoll(std::string(s));
  };
  // Running while start equals the size lets a trailing comma produce an empty spec, which has no
  // dash and fails the whole header: "bytes=0-9," is refused.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t comma = text.find(',', start);
    std::string_view spec = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    while (!spec.empty() && (spec.front() == ' ' || spec.front() == '\t')) spec.remove_prefix(1);
    while (!spec.empty() && (spec.back() == ' ' || spec.back() == '\t')) spec.remove_suffix(1);
    const std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view a = spec.substr(0, dash);
    const std::string_view b = spec.substr(dash + 1);
    // Suffix form "-n": "-" alone gives -2 and is refused; "-0" is kept here but range_within
    // turns it down.
    if (a.empty()) {
      const auto n = number(b);
      if (n < 0) return std::nullopt;
      ranges.push_back({-1, n});
    } else {
      const auto first = number(a);
      const auto last = b.empty() ? -1 : number(b);
      // "a-" becomes {a, -1}; "a-b" needs b at least a, so "bytes=100-99" is refused, as is a b
      // that is not digits.
      if (first < 0 || last == -2 || (last >= 0 && last < first)) return std::nullopt;
      ranges.push_back({first, last});
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return ranges;
}

// The bytes [first, last] of a file of `size` bytes that one range asks for, or none when the
// range lies outside the file.
std::optional<std::pair<std::uint64_t, std::uint64_t>> range_within(ByteRange range, std::uint64_t size) {
  // An empty file satisfies no range, so the caller answers 416.
  if (size == 0) return std::nullopt;
  const auto end = static_cast<std::int64_t>(size) - 1;
  if (range.first < 0) {
    // "-n": the last n bytes.
    if (range.last <= 0) return std::nullopt;
    // Size 1000, "-100": end 999, first max(0, 1000 - 100) = 900, giving [900, 999]; "-5000" is
    // clamped to [0, 999].
    return std::pair<std::uint64_t, std::uint64_t>(std::max<std::int64_t>(0, end + 1 - range.last), end);
  }
  if (range.first > end) return std::nullopt;
  // A last past the end is clamped: size 1000, "500-5000" gives [500, 999]; a first past 999 was
  // refused just above.
  return std::pair<std::uint64_t, std::uint64_t>(range.first, range.last < 0 ? end : std::min(range.last, end));
}

}  // namespace

// The server's handler, holding references to the service's settings and log sink and its own
// GeminiClient built from the Gemini settings and timeout.
struct GenerationService::Routes final : RequestHandler {
  Routes(const ServiceSettings& settings, LogSink& log)
      : settings(settings), log(log), gemini(settings.gemini, settings.gemini_timeout) {}

  // Exact, case-sensitive string match against the configured list.
  bool allowed_origin(const std::string& origin) const {
    return std::find(settings.allowed_origins.begin(), settings.allowed_origins.end(), origin) !=
           settings.allowed_origins.end();
  }

  // Everything here runs before any body is read, so an unwanted body is never taken in.
  // The framing (one Content-Length of digits, no chunked body, a Host) was checked before the
  // head ever reached here.
  std::variant<HttpAnswer, Work> admit(const HttpRequest& req) override {
    if (const std::string* coding = req.header("Content-Encoding"); coding != nullptr && !same_name(*coding, "identity"))
      return error_answer(415, "Compressed request bodies are not taken.", true);
    // Judged on the declared length alone, so an oversized body is refused before a byte of it is
    // read.
    if (req.declared_length > settings.max_request_bytes)
      return error_answer(413, "The request is larger than the limit of " + std::to_string(settings.max_request_bytes) +
                                   " bytes.", true);
    if (req.method == "POST" && req.header("Content-Length") == nullptr)
      return error_answer(411, "The request needs a Content-Length.", true);
    // An absent or empty Origin passes; only a present origin missing from the list is refused, so
    // clients that send none are not affected.
    if (const std::string* origin = req.header("Origin"); origin != nullptr && !origin->empty() && !allowed_origin(*origin))
      return error_answer(403, "This origin may not use the service.", true);
    const std::string_view method = method_of(req.path);
    // OPTIONS is answered ahead of the method check, so any known path takes a preflight;
    // preflight itself answers 404 for unknown paths.
    if (req.method == "OPTIONS") return preflight(req, method);
    if (method.empty()) return error_answer(404, "Not found.");
    // HEAD is a GET without its body, but a model list is not fetched from Google only to be
    // thrown away.
    const bool head_allowed = method == "GET" && req.path != models_path;
    if (req.method != method && !(req.method == "HEAD" && head_allowed)) {
      HttpAnswer res = error_answer(405, "This method is not allowed here.");
      // For example "GET, HEAD, OPTIONS" for /api/update, "GET, OPTIONS" for /api/models and
      // "POST, OPTIONS" for /api/generate.
      res.set_header("Allow", std::string(method) + (head_allowed ? ", HEAD" : "") + ", OPTIONS");
      return res;
    }
    // One kind of work per route: draft, model_list, or at_once for the update and installer
    // paths; limits_of hands the server separate max_drafts and max_model_lists counts.
    if (req.path == generate_path) return Work::draft;
    if (req.path == models_path) return Work::model_list;
    return Work::at_once;
  }

  // A disallowed origin never gets here, since admit refused it; CORS headers go out only when an
  // Origin was sent, and Access-Control-Allow-Origin itself is added in finish. Max-Age 600 lets a
  // browser reuse the preflight for ten minutes.
  HttpAnswer preflight(const HttpRequest& req, std::string_view method) const {
    if (method.empty()) return error_answer(404, "Not found.");
    HttpAnswer res;
    res.status = 204;
    res.set_header("Allow", "OPTIONS, " + std::string(method));
    if (req.header("Origin") != nullptr) {
      res.set_header("Access-Control-Allow-Methods", std::string(method) + ", OPTIONS");
      res.set_header("Access-Control-Allow-Headers", "Content-Type, Accept");
      res.set_header("Access-Control-Max-Age", "600");
    }
    return res;
  }

  HttpAnswer serve(HttpRequest& req) override {
    HttpAnswer res;
    try {
      if (req.path == generate_path) generate(req, res);
      else if (req.path == models_path) models(req, res);
      else if (req.path == update_path) update(req, res);
      else if (req.path == installer_path) installer(req, res);
      else answer_error(res, 404, "Not found.");
    } catch (const std::exception& e) {
      // The exception text goes only to the log, through loggable, and the answer is replaced
      // whole, so headers set before the throw are dropped.
      log(std::string("request handler failed: ") + loggable(e.what()));
      res = error_answer(500, "The service failed to handle the request.");
    }
    return res;
  }

  void finish(const HttpRequest& req, HttpAnswer& res) override {
    const std::string* origin = req.header("Origin");
    // The origin is echoed only when it is on the list, while Vary: Origin is always set because
    // the answer depends on that header.
    if (origin != nullptr && !origin->empty() && allowed_origin(*origin))
      res.set_header("Access-Control-Allow-Origin", *origin);
    res.set_header("Vary", "Origin");
    res.set_header("X-Content-Type-Options", "nosniff");
    // Handlers may set their own policy; the installer sets no-cache, which this leaves in place.
    if (!res.has_header("Cache-Control")) res.set_header("Cache-Control", "no-store");
    // Only the service's own methods and paths are written out: whatever else a client sends
    // in their place (a query, an unknown path, a request line that is a pasted key) may carry
    // a secret.
    write_log(req.client, req.method, known_path(req.path), res.status, req.started, res.log_note);
  }

  // For requests the server turned away itself; an empty method means the head could not be read,
  // logged with a placeholder path and note.
  void refused(const std::string& client, std::string_view method, std::string_view path, int status,
               steady::time_point started) override {
    write_log(client, method, method.empty() ? std::string_view("(other path)") : known_path(path), status, started,
              method.empty() ? "(unreadable request)" : "");
  }

  void write_log(const std::string& client, std::string_view method, std::string_view path, int status,
                 steady::time_point started, const std::string& note) const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - started).count();
    // A line reads, for example, "client GET /api/update 200 3 ms", with any note such as
    // "model=..." appended.
    std::string line = client + " " + std::string(known_method(method)) + " " + std::string(path) + " " +
                       std::to_string(status) + " " + std::to_string(ms) + " ms";
    if (!note.empty()) line += " " + note;
    log(line);
  }

  // An answer from Google that is not a success, or no answer at all, as the page's error.
  void upstream_failure(HttpAnswer& res, const UpstreamReply& reply, std::string_view what,
                        const std::string& key) const {
    // Transport failures give fixed page texts (504 on timeout, 502 otherwise), while the detail
    // goes only to the log.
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
    // Google's message, with the caller's key redacted, reaches the page; a 429 is passed on so
    // the client sees the rate limit, and every other status becomes 502.
    answer_error(res, reply.status == 429 ? 429 : 502, message);
  }

  void generate(HttpRequest& req, HttpAnswer& res) const {
    // The body is moved into the parser, so req.body is left empty.
    auto request = parse_draft_request(std::move(req.body));
    if (!request) return answer_error(res, 400, request.error());
    const DraftParams& params = request->params;
    const bool automatic = params.model_preference == "auto";
    // Auto uses the configured order; a named model is the only one tried, with no fallback.
    const std::vector<std::string> models =
        automatic ? settings.model_order : std::vector<std::string>{params.model_preference};
    // The image goes out from the buffer the request's body was read into: a draft holds one
    // copy of it from its first byte to Gemini's answer.
    const GenerateBody body = generate_body_around(params, request->image_base64);
    // body.image is a view into request->image_base64, so request must stay alive until the loop
    // ends.
    const std::array<std::string_view, 3> pieces = {body.head, body.image, body.tail};
    // One deadline spans all attempts, so falling over to another model does not extend the total
    // wait.
    const auto deadline = gemini.deadline();

    for (std::size_t i = 0; i < models.size(); ++i) {
      const std::string& model = models[i];
      const UpstreamReply reply = gemini.generate_content(model, request->api_key, pieces, deadline);
      // Set on every attempt, so the log line names the last model tried.
      res.log_note = "model=" + model;
      // Falls over only on a real 429, in auto mode, with a model left; a 429 from the last model
      // goes to upstream_failure and reaches the client as 429.
      if (reply.failure == UpstreamReply::Failure::none && reply.status == 429 && automatic &&
          i + 1 < models.size()) {
        log(model + " is over its rate limit; trying " + models[i + 1]);
        continue;
      }
      // Any other non-2xx status, such as one for a bad key, ends the request without trying other
      // models.
      if (reply.failure != UpstreamReply::Failure::none || reply.status < 200 || reply.status >= 300)
        return upstream_failure(res, reply, model, request->api_key);
      auto output = read_generate_answer(reply.body, request->api_key);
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
    // Only reached when the model list is empty, since every iteration either continues to a next
    // model or returns.
    answer_error(res, 500, "No model is configured.");
  }

  void models(const HttpRequest& req, HttpAnswer& res) const {
    const std::string key = req.param("user_gemini_key");
    // The key is checked before any call goes to Google.
    if (auto ok = check_api_key(key); !ok) return answer_error(res, 400, ok.error());
    ModelList entries;
    std::set<std::string> tokens_seen;
    const auto deadline = gemini.deadline();
    std::string token;
    // When the cap is reached, the models gathered so far are returned with success rather than an
    // error.
    for (std::size_t page = 0; page < max_model_pages; ++page) {
      const UpstreamReply reply = gemini.list_models(key, token, deadline);
      if (reply.failure != UpstreamReply::Failure::none || reply.status < 200 || reply.status >= 300)
        return upstream_failure(res, reply, "model list", key);
      auto read = read_model_page(reply.body);
      if (!read) {
        log("model list: " + read.error());
        return answer_error(res, 502, read.error());
      }
      // ModelList drops ids already seen on earlier pages, keeping the first entry.
      entries.add(*read);
      // A page token seen before would start the same walk again.
      if (read->next_page_token.empty() || !tokens_seen.insert(read->next_page_token).second) break;
      token = read->next_page_token;
    }
    answer(res, 200, ordered_json{{"success", true}, {"data", entries.to_json()}});
  }

  void update(const HttpRequest& req, HttpAnswer& res) const {
    // Three outcomes: an error gives 500 with the detail logged, and an empty result gives success
    // with null data.
    auto info = read_update_info(settings.manifest_path, req.param("lang"));
    if (!info) {
      log("release manifest " + loggable(settings.manifest_path.string()) + ": " + info.error());
      return answer_error(res, 500, "The release manifest cannot be read.");
    }
    answer(res, 200, ordered_json{{"success", true}, {"data", *info ? std::move(**info) : ordered_json(nullptr)}});
  }

  void installer(const HttpRequest& req, HttpAnswer& res) const {
    auto file = open_regular_file(settings.installer_path);
    if (!file) {
      // Every failure to open answers the same 404; only the unusable problem is logged.
      if (file.error().problem == FileProblem::unusable)
        log("installer " + loggable(settings.installer_path.string()) + ": " + file.error().detail);
      return answer_error(res, 404, "No installer is offered.");
    }
    // Shared ownership lets the answer keep the file open after this handler returns.
    std::shared_ptr<OpenFile> open(std::move(*file));
    const std::uint64_t size = open->size();
    res.status = 200;
    // The whole file by default; a single satisfiable range narrows offset and length below.
    res.offset = 0;
    res.length = size;
    if (const std::string* range = req.header("Range")) {
      const auto ranges = read_ranges(*range);
      // An unreadable Range header is refused with 416 rather than ignored.
      if (!ranges) return answer_error(res, 416, "The requested range cannot be served.");
      // A download resumes with one range; several at once are answered with the whole file
      // rather than as many copies of its parts as the client cares to ask for.
      if (ranges->size() == 1) {
        const auto part = range_within(ranges->front(), size);
        if (!part) {
          res.set_header("Content-Range", "bytes */" + std::to_string(size));
          return answer_error(res, 416, "The requested range lies outside the installer.");
        }
        res.status = 206;
        res.offset = part->first;
        // The range is inclusive: [900, 999] is 100 bytes.
        res.length = part->second - part->first + 1;
        res.set_header("Content-Range", "bytes " + std::to_string(part->first) + "-" + std::to_string(part->second) +
                                            "/" + std::to_string(size));
      }
    }
    res.file = std::move(open);
    res.set_header("Content-Type", "application/octet-stream");
    res.set_header("Content-Disposition", "attachment; filename=\"Tovrin_Setup.exe\"");
    res.set_header("Accept-Ranges", "bytes");
    res.set_header("Cache-Control", "no-cache");
  }

  const ServiceSettings& settings;
  LogSink& log;
  GeminiClient gemini;
};

namespace {

// Derived bounds: the write timeout is at least 10 s, the drain time at most 5 s and never past
// the request deadline, and the drain cap is twice the body limit but at least 16 MiB (a 10 MiB
// limit gives 20 MiB).
ConnectionLimits limits_of(const ServiceSettings& s) {
  ConnectionLimits limits;
  limits.idle_timeout = s.client_timeout;
  limits.read_timeout = s.client_timeout;
  limits.head_deadline = s.head_deadline;
  limits.request_deadline = s.request_deadline;
  limits.write_timeout = std::max<std::chrono::milliseconds>(s.client_timeout, std::chrono::seconds(10));
  limits.drain_time = std::min<std::chrono::milliseconds>(s.request_deadline, std::chrono::seconds(5));
  limits.max_body_bytes = s.max_request_bytes;
  limits.max_drain_bytes = std::max<std::size_t>(2 * s.max_request_bytes, 16 * 1024 * 1024);
  limits.max_connections = s.max_connections;
  limits.max_connections_per_client = s.max_connections_per_address;
  limits.max_drafts = s.max_drafts;
  limits.max_model_lists = s.max_model_lists;
  limits.tls_certificate = s.tls_certificate;
  limits.tls_key = s.tls_key;
  return limits;
}

}  // namespace

// Routes gets the members settings_ and log_, not the moved-from parameters, and the server gets
// the Routes.
GenerationService::GenerationService(ServiceSettings settings, LogSink log)
    : settings_(std::move(settings)),
      log_(std::move(log)),
      routes_(std::make_unique<Routes>(settings_, log_)),
      server_(*routes_, limits_of(settings_), log_) {}

// Stops taking work, then waits up to 30 s for requests in flight before the members are torn
// down.
GenerationService::~GenerationService() {
  server_.stop();
  server_.wait_until_idle(std::chrono::seconds(30));
}

std::expected<int, std::string> GenerationService::bind() {
  return server_.bind(settings_.listen_address, settings_.port);
}

void GenerationService::run() { server_.run(); }
void GenerationService::stop() { server_.stop(); }
bool GenerationService::wait_until_idle(std::chrono::milliseconds limit) { return server_.wait_until_idle(limit); }

// A UTC stamp to the second heads each line; the static mutex and one write per line keep lines
// from several threads whole, and the count written is discarded.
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
