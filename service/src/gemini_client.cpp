#include "gemini_client.hpp"

#include <httplib.h>

#include "text.hpp"

namespace tovrin::service {

GeminiClient::GeminiClient(GeminiEndpoint endpoint, std::chrono::milliseconds timeout,
                           std::size_t max_answer_bytes)
    : endpoint_(std::move(endpoint)), timeout_(timeout), max_answer_bytes_(max_answer_bytes) {}

UpstreamReply GeminiClient::generate_content(std::string_view model, std::string_view api_key,
                                             const std::string& body) const {
  return send("POST", endpoint_.path_prefix + "/v1beta/models/" + std::string(model) + ":generateContent",
              api_key, body);
}

UpstreamReply GeminiClient::list_models(std::string_view api_key, std::string_view page_token) const {
  std::string path = endpoint_.path_prefix + "/v1beta/models?pageSize=1000";
  if (!page_token.empty()) path += "&pageToken=" + percent_encode(page_token);
  return send("GET", path, api_key, {});
}

UpstreamReply GeminiClient::send(const std::string& method, const std::string& path,
                                 std::string_view api_key, const std::string& body) const {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + timeout_;
  UpstreamReply reply;
  bool over_time = false;
  bool over_size = false;

  httplib::Client client(endpoint_.origin);
  client.set_connection_timeout(std::min<std::chrono::milliseconds>(timeout_, std::chrono::seconds(15)));
  client.set_read_timeout(timeout_);
  client.set_write_timeout(timeout_);
  client.set_tcp_nodelay(true);
  client.set_keep_alive(false);
  client.set_follow_location(false);
  client.enable_server_certificate_verification(true);

  httplib::Request request;
  request.method = method;
  request.path = path;
  request.headers = {{"x-goog-api-key", std::string(api_key)}, {"Accept", "application/json"}};
  if (method == "POST") {
    request.headers.emplace("Content-Type", "application/json");
    request.body = body;
  }
  // The read timeout bounds each wait; the deadline bounds the whole answer, so an answer
  // trickling in byte by byte is cut off too.
  request.content_receiver = [&](const char* data, std::size_t length, std::uint64_t, std::uint64_t) {
    if (clock::now() > deadline) {
      over_time = true;
      return false;
    }
    if (reply.body.size() + length > max_answer_bytes_) {
      over_size = true;
      return false;
    }
    reply.body.append(data, length);
    return true;
  };

  const httplib::Result result = client.send(request);
  if (over_size) {
    reply.failure = UpstreamReply::Failure::too_large;
    reply.detail = "answer larger than " + std::to_string(max_answer_bytes_) + " bytes";
    return reply;
  }
  if (over_time || result.error() == httplib::Error::ConnectionTimeout ||
      (result.error() == httplib::Error::Read && clock::now() >= deadline)) {
    reply.failure = UpstreamReply::Failure::timed_out;
    reply.detail = "no complete answer within " + std::to_string(timeout_.count()) + " ms";
    return reply;
  }
  if (!result) {
    reply.failure = UpstreamReply::Failure::unreachable;
    reply.detail = httplib::to_string(result.error());
    return reply;
  }
  reply.status = result->status;
  return reply;
}

}  // namespace tovrin::service
