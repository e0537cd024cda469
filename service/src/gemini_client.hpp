#pragma once
// The two calls to Google's generative-language API, made with libcurl. The key travels only
// in the x-goog-api-key header, never in a URL, so no proxy or access log on the way can record
// it. Every answer is bounded: its head in bytes, in lines and in the length of one line (1xx
// interim answers count towards the same head), its body in bytes, and the whole exchange by a
// deadline that the caller sets once for all the calls one draft or one model list makes.
// Connections to Google are kept between calls on a small pool of curl handles.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tovrin::service {

// Where Google's API is: "https://host[:port]" or, for a stand-in on this machine only,
// "http://127.0.0.1:port"; path_prefix is empty or starts with '/'.
struct GeminiEndpoint {
  std::string origin;       // scheme://host:port
  std::string path_prefix;
};

struct UpstreamReply {
  enum class Failure { none, unreachable, timed_out, too_large };
  Failure failure = Failure::none;
  int status = 0;
  std::string body;
  std::string detail;  // for the log only; never holds the key
};

// How much of an answer is read before it is given up as too large.
struct AnswerLimits {
  std::size_t max_body_bytes = 8 * 1024 * 1024;
  std::size_t max_head_bytes = 64 * 1024;
  std::size_t max_head_lines = 200;
  std::size_t max_head_line_bytes = 8 * 1024;
};

class GeminiClient {
 public:
  using clock = std::chrono::steady_clock;

  GeminiClient(GeminiEndpoint endpoint, std::chrono::milliseconds timeout, AnswerLimits limits = {});
  ~GeminiClient();
  GeminiClient(const GeminiClient&) = delete;
  GeminiClient& operator=(const GeminiClient&) = delete;

  // The deadline of a draft or a model list that starts now: every call it makes shares it.
  clock::time_point deadline() const { return clock::now() + timeout_; }

  // The request body is given in pieces, sent one after the other straight from the caller's
  // buffers, which must outlive the call.
  UpstreamReply generate_content(std::string_view model, std::string_view api_key,
                                 std::span<const std::string_view> body, clock::time_point deadline) const;
  UpstreamReply list_models(std::string_view api_key, std::string_view page_token,
                            clock::time_point deadline) const;

 private:
  struct Handles;
  UpstreamReply send(const std::string& path, std::string_view api_key,
                     std::optional<std::span<const std::string_view>> body, clock::time_point deadline) const;

  GeminiEndpoint endpoint_;
  std::chrono::milliseconds timeout_;
  AnswerLimits limits_;
  std::unique_ptr<Handles> handles_;
};

}  // namespace tovrin::service
