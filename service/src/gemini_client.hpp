#pragma once
// The two calls to Google's generative-language API, each on a fresh connection (nothing is
// kept between requests). The key travels only in the x-goog-api-key header, never in a URL,
// so no proxy or access log on the way can record it. Answers are capped in size and in time.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tovrin::service {

// Where Google's API is: "https://host[:port]" or, for a stand-in on this machine only,
// "http://127.0.0.1:port"; path_prefix is empty or starts with '/'.
struct GeminiEndpoint {
  std::string origin;       // scheme://host:port, as the HTTP client takes it
  std::string path_prefix;
};

struct UpstreamReply {
  enum class Failure { none, unreachable, timed_out, too_large };
  Failure failure = Failure::none;
  int status = 0;
  std::string body;
  std::string detail;  // for the log only; never holds the key
};

class GeminiClient {
 public:
  GeminiClient(GeminiEndpoint endpoint, std::chrono::milliseconds timeout,
               std::size_t max_answer_bytes = 8 * 1024 * 1024);

  UpstreamReply generate_content(std::string_view model, std::string_view api_key,
                                 const std::string& body) const;
  UpstreamReply list_models(std::string_view api_key, std::string_view page_token) const;

 private:
  UpstreamReply send(const std::string& method, const std::string& path, std::string_view api_key,
                     const std::string& body) const;

  GeminiEndpoint endpoint_;
  std::chrono::milliseconds timeout_;
  std::size_t max_answer_bytes_;
};

}  // namespace tovrin::service
