#include "gemini_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "text.hpp"

namespace tovrin::service {

namespace {

using clock = GeminiClient::clock;

// Idle handles kept for the next call (each keeps its connections to Google open).
constexpr std::size_t max_idle_handles = 16;
constexpr std::chrono::milliseconds max_connect_time{15'000};

// What one exchange has sent and read so far, and why it was cut off if it was.
struct Exchange {
  const AnswerLimits* limits;
  clock::time_point deadline;
  std::span<const std::string_view> upload;  // the request body's pieces
  std::size_t piece = 0;                      // where the next byte of it comes from
  std::size_t offset = 0;
  CURL* handle = nullptr;
  std::string body;
  bool sized = false;  // the body's room taken from the answer's Content-Length
  std::size_t head_bytes = 0;
  std::size_t head_lines = 0;
  bool head_too_large = false;
  bool body_too_large = false;
  bool past_deadline = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  x.head_bytes += length;
  ++x.head_lines;
  if (length > x.limits->max_head_line_bytes || x.head_bytes > x.limits->max_head_bytes ||
      x.head_lines > x.limits->max_head_lines) {
    x.head_too_large = true;
    return 0;
  }
  (void)data;
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  if (x.body.size() + length > x.limits->max_body_bytes) {
    x.body_too_large = true;
    return 0;
  }
  if (!x.sized) {
    // Room for the whole answer at once when its length is known: grown by doubling, a body of
    // megabytes would hold up to twice its size, and a copy besides while it moves.
    x.sized = true;
    curl_off_t declared = -1;
    if (curl_easy_getinfo(x.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK && declared > 0 &&
        static_cast<std::size_t>(declared) <= x.limits->max_body_bytes)
      x.body.reserve(static_cast<std::size_t>(declared));
  }
  x.body.append(data, length);
  return length;
}

// The next bytes of the request body, copied from its pieces into curl's buffer.
std::size_t on_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const std::size_t room = size * count;
  std::size_t filled = 0;
  while (filled < room && x.piece < x.upload.size()) {
    const std::string_view rest = x.upload[x.piece].substr(x.offset);
    const std::size_t n = std::min(room - filled, rest.size());
    std::memcpy(buffer + filled, rest.data(), n);
    filled += n;
    x.offset += n;
    if (x.offset == x.upload[x.piece].size()) {
      ++x.piece;
      x.offset = 0;
    }
  }
  return filled;
}

// curl sends the body again from its start (or another place) when it retries the request,
// e.g. on a fresh connection after a kept one turned out closed.
int on_upload_seek(void* user, curl_off_t to, int origin) {
  auto& x = *static_cast<Exchange*>(user);
  if (origin != SEEK_SET || to < 0) return CURL_SEEKFUNC_CANTSEEK;
  auto left = static_cast<std::size_t>(to);
  x.piece = 0;
  while (x.piece < x.upload.size() && left >= x.upload[x.piece].size()) left -= x.upload[x.piece++].size();
  if (x.piece == x.upload.size() && left > 0) return CURL_SEEKFUNC_FAIL;
  x.offset = left;
  return CURL_SEEKFUNC_OK;
}

// Called while the exchange runs, also while nothing arrives: past the deadline it ends.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& x = *static_cast<Exchange*>(user);
  if (clock::now() < x.deadline) return 0;
  x.past_deadline = true;
  return 1;
}

// The authorities the system trusts, as OpenSSL's own defaults find them (SSL_CERT_FILE and
// SSL_CERT_DIR name others, e.g. a test's own authority); empty for curl's built-in choice.
std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

struct GeminiClient::Handles {
  std::mutex mutex;
  std::vector<CURL*> idle;
  std::string ca_file = env_or_empty("SSL_CERT_FILE");
  std::string ca_dir = env_or_empty("SSL_CERT_DIR");

  ~Handles() {
    for (CURL* h : idle) curl_easy_cleanup(h);
  }

  CURL* take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        // Options go back to their defaults; the connections and caches stay.
        curl_easy_reset(h);
        return h;
      }
    }
    return curl_easy_init();
  }

  void give_back(CURL* h) {
    {
      std::lock_guard lock(mutex);
      if (idle.size() < max_idle_handles) {
        idle.push_back(h);
        return;
      }
    }
    curl_easy_cleanup(h);
  }
};

GeminiClient::GeminiClient(GeminiEndpoint endpoint, std::chrono::milliseconds timeout, AnswerLimits limits)
    : endpoint_(std::move(endpoint)), timeout_(timeout), limits_(limits) {
  // Once per process, before any handle exists (the service makes its client at start-up).
  static std::once_flag global;
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  handles_ = std::make_unique<Handles>();
}

GeminiClient::~GeminiClient() = default;

UpstreamReply GeminiClient::generate_content(std::string_view model, std::string_view api_key,
                                             std::span<const std::string_view> body,
                                             clock::time_point deadline) const {
  return send(endpoint_.path_prefix + "/v1beta/models/" + std::string(model) + ":generateContent", api_key, body,
              deadline);
}

UpstreamReply GeminiClient::list_models(std::string_view api_key, std::string_view page_token,
                                        clock::time_point deadline) const {
  std::string path = endpoint_.path_prefix + "/v1beta/models?pageSize=1000";
  if (!page_token.empty()) path += "&pageToken=" + percent_encode(page_token);
  return send(path, api_key, std::nullopt, deadline);
}

UpstreamReply GeminiClient::send(const std::string& path, std::string_view api_key,
                                 std::optional<std::span<const std::string_view>> body,
                                 clock::time_point deadline) const {
  UpstreamReply reply;
  const auto timed_out = [&] {
    reply.failure = UpstreamReply::Failure::timed_out;
    reply.detail = "no complete answer within " + std::to_string(timeout_.count()) + " ms";
    return reply;
  };
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
  if (left.count() <= 0) return timed_out();

  CURL* h = handles_->take();
  if (h == nullptr) {
    reply.failure = UpstreamReply::Failure::unreachable;
    reply.detail = "no curl handle";
    return reply;
  }
  Exchange x{&limits_, deadline};
  x.handle = h;
  if (body) x.upload = *body;
  char error[CURL_ERROR_SIZE] = {};
  const std::string url = endpoint_.origin + path;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, ("x-goog-api-key: " + std::string(api_key)).c_str());
  headers = curl_slist_append(headers, "Accept: application/json");
  if (body) {
    headers = curl_slist_append(headers, "Content-Type: application/json");
    // Sent at once: no wait for an interim 100 Continue that Google need not send.
    headers = curl_slist_append(headers, "Expect:");
  }

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Straight to Google: a proxy from the environment would see a stand-in's plain-HTTP key.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!handles_->ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, handles_->ca_file.c_str());
  if (!handles_->ca_dir.empty()) curl_easy_setopt(h, CURLOPT_CAPATH, handles_->ca_dir.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, "tovrin-service");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (body) {
    std::size_t size = 0;
    for (const auto piece : *body) size += piece.size();
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // Read from the caller's pieces as it goes out, under a Content-Length of their sum.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, on_upload);
    curl_easy_setopt(h, CURLOPT_READDATA, &x);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, on_upload_seek);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, &x);
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(left, max_connect_time).count()));
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits_.max_body_bytes));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &x);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 4L);

  const CURLcode done = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // The handle keeps nothing of this exchange that points into it.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  handles_->give_back(h);
  curl_slist_free_all(headers);

  if (x.head_too_large || x.body_too_large || done == CURLE_FILESIZE_EXCEEDED) {
    reply.failure = UpstreamReply::Failure::too_large;
    reply.detail = x.head_too_large ? "answer head longer than " + std::to_string(limits_.max_head_bytes) +
                                          " bytes, " + std::to_string(limits_.max_head_lines) + " lines or " +
                                          std::to_string(limits_.max_head_line_bytes) + " bytes a line"
                                    : "answer larger than " + std::to_string(limits_.max_body_bytes) + " bytes";
    return reply;
  }
  if (x.past_deadline || done == CURLE_OPERATION_TIMEDOUT) return timed_out();
  if (done != CURLE_OK) {
    reply.failure = UpstreamReply::Failure::unreachable;
    reply.detail = std::string(curl_easy_strerror(done));
    if (error[0] != '\0') reply.detail += ": " + loggable(redact(error, api_key));
    return reply;
  }
  reply.status = static_cast<int>(status);
  reply.body = std::move(x.body);
  return reply;
}

}  // namespace tovrin::service
