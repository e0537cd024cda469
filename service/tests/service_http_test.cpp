// The service end to end over HTTP, against a stand-in Gemini on loopback: what reaches Google
// and how, the walk down the model order on 429, Google's errors passed on, the key kept out of
// answers and logs, CORS for the app's page only, every refused input, the model list's pages,
// the release manifest and the installer.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "service_test_support.hpp"

using namespace tovrin::service;
using namespace tovrin::service::testing;
namespace fs = std::filesystem;

namespace {

// The only Origin the CORS cases expect to be echoed back. The "LookAlikeOrigin" case adds a
// suffix to it and still expects a 403, so the service must match this origin exactly, not by
// prefix.
constexpr const char* app_origin = "tovrin://localhost";
// Answers and logs are searched for this exact text, so it has to be distinctive enough never to
// appear in them by chance. The cut-message test also searches for its first eight characters.
constexpr const char* user_key = "AIzaSyTestKey-0123456789_abcdefghijk";

// Parses with exceptions off. A body that is not JSON yields a discarded value that equals no
// expected JSON, so the check fails instead of throwing. A failed request yields null.
json body_json(const httplib::Result& r) {
  if (!r) return json();
  return json::parse(r->body, nullptr, false);
}

// The request is dumped from ordered_json, so its keys go out in the order they were built. The
// headers default to none, and callers that test CORS pass an Origin here.
httplib::Result post_draft(RunningService& s, const ordered_json& request, httplib::Headers headers = {}) {
  return s.client().Post("/api/generate", headers, request.dump(), "application/json");
}

// Builds a Google-style error object. The fallback, upstream and redaction tests expect the
// service to pass this "message" on to its caller, for example "quota of model-c used up".
void answer_status(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_content(json{{"error", {{"code", status}, {"message", message}, {"status", "X"}}}}.dump(), "application/json");
}

// A scratch folder that lasts for one test. remove_all in the destructor deletes it along with
// every file a test wrote there.
class TempDir {
 public:
  TempDir() {
    // mkdtemp rewrites the trailing XXXXXX in place with a unique suffix, so the pattern must be a
    // writable array rather than a string literal.
    char pattern[] = "/tmp/tovrin-service-test-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path_); }
  // Joins a name onto the folder, so callers write `dir / "pipe"` to get a path inside it.
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Opened in binary mode, so installer bytes go to disk unchanged. The temporary stream is flushed
// and closed at the end of the statement, so the file is complete before the next line starts the
// service.
void write_file(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// ---------------------------------------------------------------------------------------------
// Drafts

TEST(Generate, SendsGoogleThePromptImageAndSchemaWithTheKeyInAHeader) {
  FakeGemini fake;
  RunningService service(test_settings(fake));
  // Each option here is tied to a check below: 70 to "at most 70 characters", 25 to "exactly 25
  // English keywords" and maxItems 25, EN_UK to "natural Ukrainian", and food to "Food & Cooking".
  const auto request = draft_request(user_key, {{"keyword_count", 25},
                                                {"max_title_length", 70},
                                                {"output_language", "EN_UK"},
                                                {"category", "food"},
                                                {"syncTitleDesc", false}});
  const auto r = post_draft(service, request);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;

  const auto seen = fake.seen();
  // Exactly one upstream call, because the fake's default generate answer succeeds and the walk
  // down the models stops at the first success.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  // model-a is the first model in the order test_settings gives, as the fallback cases also show.
  EXPECT_EQ(seen[0].path, "/v1beta/models/model-a:generateContent");
  // target is the whole request target, query included, so finding no '?' proves the key did not
  // travel as a query parameter.
  EXPECT_EQ(seen[0].target.find('?'), std::string::npos) << "nothing in the query, the key least of all";
  const auto key = seen[0].headers.find("x-goog-api-key");
  ASSERT_NE(key, seen[0].headers.end());
  EXPECT_EQ(key->second, user_key);
  EXPECT_EQ(seen[0].headers.find("Content-Type")->second, "application/json");

  // json::parse throws here if the service sent anything but JSON, which fails the test.
  const json sent = json::parse(seen[0].body);
  const json& parts = sent["contents"][0]["parts"];
  // Two parts: the prompt text first, then the image as inline data.
  ASSERT_EQ(parts.size(), 2u);
  const std::string prompt = parts[0]["text"];
  for (const char* part : {"at most 70 characters", "exactly 25 English keywords", "natural Ukrainian",
                           "Food & Cooking", "description_en"})
    EXPECT_NE(prompt.find(part), std::string::npos) << part;
  EXPECT_EQ(parts[1]["inline_data"]["mime_type"], "image/jpeg");
  // The image goes to Google as bare base64 of the JPEG bytes, which means the data-URL prefix of
  // image_base64 has been stripped.
  EXPECT_EQ(parts[1]["inline_data"]["data"], base64(jpeg_bytes()));
  EXPECT_EQ(sent["generationConfig"]["responseMimeType"], "application/json");
  const json& schema = sent["generationConfig"]["responseSchema"];
  // The schema fixes the order of the six draft fields, English first and then Russian.
  EXPECT_EQ(schema["propertyOrdering"],
            json({"title_en", "description_en", "keywords_en", "title_ru", "description_ru", "keywords_ru"}));
  EXPECT_EQ(schema["properties"]["keywords_en"]["maxItems"], 25);

  // The answer: the model's draft with the category the request fixed.
  const json answer = body_json(r);
  EXPECT_EQ(answer["success"], true);
  EXPECT_EQ(answer["data"]["title_en"], "Red apples on a wooden table");
  EXPECT_EQ(answer["data"]["keywords_en"], json({"apple", "fruit", "red"}));
  EXPECT_EQ(answer["data"]["title_ru"], "Красные яблоки на деревянном столе");
  // The category comes from the request, not from the model's draft.
  EXPECT_EQ(answer["data"]["category"], "food");
}

struct FallbackCase {
  std::string name;
  std::string preference;
  // Each entry is indexed by the model's last letter, as the handler below shows.
  std::vector<int> statuses;  // what model-a, model-b, model-c answer
  // The models the fake must see, in call order.
  std::vector<std::string> called;
  // The HTTP status the service is expected to answer with.
  int status;
  std::string error;  // empty for a success
};
void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class ModelFallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(ModelFallback, MovesOnOnlyOn429AndOnlyForAuto) {
  const auto& c = GetParam();
  FakeGemini fake;
  fake.on_generate([&](const httplib::Request& req, httplib::Response& res) {
    const std::string model = req.matches[1];
    // The first capture of the request's route holds the model name. Its last letter picks the
    // entry: "model-c" gives 'c' - 'a' = 2.
    const int status = c.statuses[static_cast<std::size_t>(model.back() - 'a')];
    if (status == 200) res.set_content(gemini_answer(sample_draft()), "application/json");
    else answer_status(res, status, "quota of " + model + " used up");
  });
  RunningService service(test_settings(fake));
  const auto r = post_draft(service, draft_request(user_key, {{"model_preference", c.preference}}));
  ASSERT_TRUE(r);
  // Compares both which models were called and their order, so a skipped or repeated model fails
  // the test.
  EXPECT_EQ(fake.models_called(), c.called);
  EXPECT_EQ(r->status, c.status) << r->body;
  const json answer = body_json(r);
  if (c.error.empty()) {
    EXPECT_EQ(answer["success"], true);
    EXPECT_EQ(answer["data"]["title_en"], "Red apples on a wooden table");
  } else {
    EXPECT_EQ(answer["success"], false);
    EXPECT_EQ(answer["error"], c.error);
  }
}

// The rules these cases pin down. With "auto", only a 429 moves on to the next model. A 403 stops
// at once and becomes a 502 that carries Google's message. When every model is limited, the 429 is
// kept with the last model's message. A named model is never swapped for another, and a "models/"
// prefix on it is dropped before the call.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelFallback,
    ::testing::Values(
        FallbackCase{"FirstAnswers", "auto", {200, 200, 200}, {"model-a"}, 200, ""},
        FallbackCase{"ThirdAfterTwoLimits", "auto", {429, 429, 200}, {"model-a", "model-b", "model-c"}, 200, ""},
        FallbackCase{"AllLimited", "auto", {429, 429, 429}, {"model-a", "model-b", "model-c"}, 429, "quota of model-c used up"},
        FallbackCase{"OtherErrorStops", "auto", {403, 200, 200}, {"model-a"}, 502, "quota of model-a used up"},
        FallbackCase{"ChosenModelNoFallback", "model-b", {200, 429, 200}, {"model-b"}, 429, "quota of model-b used up"},
        FallbackCase{"ChosenModelWithPrefix", "models/model-c", {429, 429, 200}, {"model-c"}, 200, ""}),
    [](const auto& info) { return info.param.name; });

struct UpstreamCase {
  std::string name;
  // The fake's generate handler for this case.
  std::function<void(const httplib::Request&, httplib::Response&)> answer;
  int status;
  std::string error;
};
void PrintTo(const UpstreamCase& c, std::ostream* os) { *os << c.name; }

class UpstreamTrouble : public ::testing::TestWithParam<UpstreamCase> {};

TEST_P(UpstreamTrouble, BecomesTheDraftsError) {
  FakeGemini fake;
  fake.on_generate(GetParam().answer);
  auto settings = test_settings(fake);
  // 700 ms is far below the TooSlow handler's 2500 ms sleep, so that case must end in a 504. The
  // other handlers answer at once.
  settings.gemini_timeout = std::chrono::milliseconds(700);
  RunningService service(settings);
  const auto r = post_draft(service, draft_request(user_key));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, GetParam().status) << r->body;
  // The whole body is compared, so the error answer may carry no fields beyond success and error.
  EXPECT_EQ(body_json(r), (json{{"success", false}, {"error", GetParam().error}}));
}

// Four kinds of upstream failure become a 502. A JSON error from Google passes its message on. A
// non-JSON error body gives a generic message naming the status. A blockReason is named in
// parentheses. Candidate text that is not JSON gets its own message. A slow answer gives a 504.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpstreamTrouble,
    ::testing::Values(
        UpstreamCase{"InvalidKey",
                     [](const auto&, auto& res) { answer_status(res, 400, "API key not valid. Please pass a valid API key."); },
                     502, "API key not valid. Please pass a valid API key."},
        UpstreamCase{"HtmlError", [](const auto&, auto& res) { res.status = 500; res.set_content("<h1>oops</h1>", "text/html"); },
                     502, "Gemini answered with HTTP status 500."},
        UpstreamCase{"Blocked", [](const auto&, auto& res) { res.set_content(R"({"promptFeedback":{"blockReason":"SAFETY"}})", "application/json"); },
                     502, "Gemini refused the image (SAFETY)."},
        UpstreamCase{"DraftNotJson",
                     [](const auto&, auto& res) { res.set_content(json{{"candidates", {{{"content", {{"parts", {{{"text", "Red apples"}}}}}}}}}}.dump(), "application/json"); },
                     502, "Gemini's draft was not valid JSON."},
        UpstreamCase{"TooSlow",
                     [](const auto&, auto& res) {
                       std::this_thread::sleep_for(std::chrono::milliseconds(2500));
                       res.set_content(gemini_answer(sample_draft()), "application/json");
                     },
                     504, "Gemini did not answer in time."}),
    [](const auto& info) { return info.param.name; });

TEST(Generate, UnreachableGeminiIsAClearError) {
  std::string base;
  {
    // The address is copied out before this fake is destroyed at the closing brace.
    FakeGemini gone;  // its port is free again once it has stopped
    base = gone.base();
  }
  FakeGemini fake;
  auto settings = test_settings(fake);
  // test_settings needs a FakeGemini to build from. Its Gemini base is then replaced with the dead
  // address.
  settings.gemini = *parse_gemini_base(base);
  RunningService service(settings);
  const auto r = post_draft(service, draft_request(user_key));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 502);
  EXPECT_EQ(body_json(r)["error"], "Gemini could not be reached.");
}

// An HTTPS stand-in whose certificate no authority signed: the service must not talk to it.
TEST(Generate, AnUncheckedCertificateIsNotTrusted) {
  // A self-signed certificate. Its issuer is its own subject and it is signed with its own key, so
  // no authority vouches for it.
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = X509_new();
  // Version 2 is X.509 v3, because the field counts from zero.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from a minute ago, so a small clock difference does not make it not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  // X509_sign returns the signature's length, and zero or less on failure.
  ASSERT_GT(X509_sign(cert, key, EVP_sha256()), 0);

  {
    // A TLS server that presents this certificate and counts the requests that reach it.
    HttpsGemini tls(cert, key);
    FakeGemini fake;
    auto settings = test_settings(fake);
    settings.gemini = *parse_gemini_base(tls.base());
    {
      RunningService service(settings);
      const auto r = post_draft(service, draft_request(user_key));
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 502);
      EXPECT_EQ(body_json(r)["error"], "Gemini could not be reached.");
      // The refusal must leave its reason in the log, even though the answer only says Gemini
      // could not be reached.
      EXPECT_NE(service.whole_log().find("SSL certificate problem"), std::string::npos) << service.whole_log();
    }
    // Checked after the service has been destroyed, so no request can still arrive. Zero means the
    // handshake failed before any HTTP request was handled.
    EXPECT_EQ(tls.reached(), 0);
  }
  // Freed only after the inner scope has ended, because the TLS server used this certificate and
  // key while it ran.
  X509_free(cert);
  EVP_PKEY_free(key);
}

TEST(Generate, TheKeyNeverReachesAnAnswerOrTheLog) {
  FakeGemini fake;
  // Google echoing the key back is the worst case: the service must still not repeat it.
  fake.on_generate([](const httplib::Request& req, httplib::Response& res) {
    // The fake puts the received key into Google's error message.
    answer_status(res, 400, "API key " + req.get_header_value("x-goog-api-key") + " not valid.");
  });
  fake.on_models([](const httplib::Request& req, httplib::Response& res) {
    answer_status(res, 403, "Key " + req.get_header_value("x-goog-api-key") + " is blocked.");
  });
  RunningService service(test_settings(fake));

  const auto drafted = post_draft(service, draft_request(user_key));
  ASSERT_TRUE(drafted);
  // The key's text is replaced by "[redacted]", and the rest of Google's message is passed on.
  EXPECT_EQ(body_json(drafted)["error"], "API key [redacted] not valid.");
  // For the model list the key arrives in the query string, which makes it a candidate for the
  // request log (see the checks at the end).
  const auto listed = service.client().Get(std::string("/api/models?user_gemini_key=") + user_key);
  ASSERT_TRUE(listed);
  EXPECT_EQ(body_json(listed)["error"], "Key [redacted] is blocked.");
  // A key with CR LF is refused with a 400 before it could become a header. The key appears as the
  // prefix of this value, so the body check below also covers the echo of refused input.
  const auto refused = post_draft(service, draft_request(std::string(user_key) + "\r\nX-Evil: 1"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);

  // The Results are reached by pointer because httplib::Result owns its response and cannot be
  // copied into an initializer list.
  for (const auto* r : {&drafted, &listed, &refused}) EXPECT_EQ((*r)->body.find(user_key), std::string::npos);
  const std::string log = service.whole_log();
  // Confirms the log holds request lines at all, so the absence checks that follow are not passing
  // on an empty log.
  EXPECT_NE(log.find("/api/models 502"), std::string::npos) << log;
  EXPECT_EQ(log.find(user_key), std::string::npos) << log;
  // The query parameter's name is missing too, so the logged request line carries no query at all.
  EXPECT_EQ(log.find("user_gemini_key"), std::string::npos) << log;
}

TEST(Generate, AKeyAcrossTheCutOfGooglesMessageIsStillRedacted) {
  FakeGemini fake;
  // 590 unbroken characters, then the key: a cut at 600 falls inside it.
  const auto echo = [](const httplib::Request& req, httplib::Response& res) {
    // The key begins at character 590. A cut at 600 would keep its first ten characters, and the
    // test checks that not even the first eight survive.
    answer_status(res, 400, std::string(590, 'x') + req.get_header_value("x-goog-api-key") + " is not valid.");
  };
  fake.on_generate(echo);
  fake.on_models(echo);
  RunningService service(test_settings(fake));
  const auto drafted = post_draft(service, draft_request(user_key));
  const auto listed = service.client().Get(std::string("/api/models?user_gemini_key=") + user_key);
  for (const auto* r : {&drafted, &listed}) {
    ASSERT_TRUE(*r);
    EXPECT_EQ((*r)->status, 502);
    const std::string error = body_json(*r)["error"];
    // On failure, prints the part of the message around the cut.
    EXPECT_EQ(error.find(std::string(user_key).substr(0, 8)), std::string::npos) << error.substr(570);
    // Only the key is removed: the 590 characters before it come through intact.
    EXPECT_TRUE(error.starts_with(std::string(590, 'x'))) << error.substr(0, 20);
  }
}

// ---------------------------------------------------------------------------------------------
// Refused input: a clear error, and nothing goes to Google

struct RefusedCase {
  std::string name;
  // Sent as the raw body, so some cases are not even JSON.
  std::string body;
  int status;
  // A part of the message the error must contain, so wording around it may change.
  std::string error_part;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class GenerateRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(GenerateRefuses, WithAClearErrorAndNoCallToGoogle) {
  FakeGemini fake;
  auto settings = test_settings(fake);
  // 64 KiB keeps every case under the limit except TooLarge, whose 70 KiB image exceeds it.
  settings.max_request_bytes = 64 * 1024;
  RunningService service(settings);
  const auto r = service.client().Post("/api/generate", GetParam().body, "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, GetParam().status);
  const json answer = body_json(r);
  EXPECT_EQ(answer["success"], false);
  ASSERT_TRUE(answer["error"].is_string()) << r->body;
  EXPECT_NE(answer["error"].get<std::string>().find(GetParam().error_part), std::string::npos) << answer["error"];
  // Every refusal happens before Google is called.
  EXPECT_TRUE(fake.seen().empty());
}

// The cases are: a form body instead of JSON; 0xC3 followed by '(' (a lead byte without its
// continuation byte, so not UTF-8); no key; a key with CR LF; a WebP data URL; a model name with
// path segments; 30000 nested arrays; and a body past the limit, which gets 413 and names the
// limit (64 × 1024 = 65536).
INSTANTIATE_TEST_SUITE_P(
    Cases, GenerateRefuses,
    ::testing::Values(
        RefusedCase{"NotJson", "user_gemini_key=x", 400, "not valid JSON"},
        RefusedCase{"NotUtf8", std::string("{\"user_gemini_key\":\"k\",\"image_base64\":\"\xC3\x28\"}"), 400, "UTF-8"},
        RefusedCase{"MissingKey", ordered_json{{"image_base64", jpeg_data_url()}}.dump(), 400, "user_gemini_key) is missing"},
        RefusedCase{"KeyWithCrLf", draft_request("AIza\r\nX-Injected: 1").dump(), 400, "printable ASCII"},
        RefusedCase{"NotJpeg", [] { auto r = draft_request(user_key); r["image_base64"] = "data:image/webp;base64,UklGRg=="; return r.dump(); }(), 400, "JPEG data URL"},
        RefusedCase{"BadModel", draft_request(user_key, {{"model_preference", "a/../../b"}}).dump(), 400, "model_preference"},
        RefusedCase{"NestedDeep", std::string(30000, '[') + std::string(30000, ']'), 400, "nested deeper"},
        RefusedCase{"TooLarge", [] { auto r = draft_request(user_key); r["image_base64"] = jpeg_data_url(70 * 1024); return r.dump(); }(), 413, "limit of 65536 bytes"}),
    [](const auto& info) { return info.param.name; });

TEST(Generate, ABodyOfExactlyTheLimitIsReadAndOneByteMoreIsRefused) {
  FakeGemini fake;
  auto settings = test_settings(fake);
  settings.max_request_bytes = 64 * 1024;
  RunningService service(settings);
  // Blanks after the JSON value are still valid JSON, so only the length differs.
  std::string body = draft_request(user_key).dump();
  // Pads the dump with spaces to exactly 65536 bytes. This relies on the dump being shorter than
  // the limit, because resize would otherwise cut the JSON.
  body.resize(settings.max_request_bytes, ' ');
  const auto exact = service.client().Post("/api/generate", body, "application/json");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->status, 200) << exact->body;
  EXPECT_EQ(fake.seen().size(), 1u);

  // 65537 bytes, one over the limit.
  body.push_back(' ');
  const auto over = service.client().Post("/api/generate", body, "application/json");
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 413) << over->body;
  // Still one call, so the oversized body never reached Google.
  EXPECT_EQ(fake.seen().size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// CORS

struct CorsCase {
  std::string name;
  std::string method;
  std::string path;
  std::string origin;  // empty: no Origin header
  int status;
  // False means the header must be absent or empty.
  bool allow_origin;   // Access-Control-Allow-Origin echoes the origin
};
void PrintTo(const CorsCase& c, std::ostream* os) { *os << c.name; }

class Cors : public ::testing::TestWithParam<CorsCase> {};

TEST_P(Cors, OnlyForTheAppsPage) {
  const auto& c = GetParam();
  FakeGemini fake;
  RunningService service(test_settings(fake));
  httplib::Headers headers;
  if (!c.origin.empty()) headers.emplace("Origin", c.origin);
  // httplib::Result has no default constructor, so it starts empty with an error, and each branch
  // below replaces it.
  httplib::Result r(nullptr, httplib::Error::Unknown);
  if (c.method == "OPTIONS") {
    // A browser's preflight for a JSON POST, asking to send the content-type header.
    headers.emplace("Access-Control-Request-Method", "POST");
    headers.emplace("Access-Control-Request-Headers", "content-type");
    r = service.client().Options(c.path, headers);
  } else if (c.method == "POST") {
    // "not json" makes the draft answer a 400. AppPageOnAnError then shows that CORS headers come
    // with error answers too.
    r = service.client().Post(c.path, headers, "not json", "application/json");
  } else {
    r = service.client().Get(c.path, headers);
  }
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, c.status) << r->body;
  EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), c.allow_origin ? c.origin : "");
  // Vary: Origin is expected on every answer, refusals included, so a cache does not reuse an
  // answer for a different origin.
  EXPECT_EQ(r->get_header_value("Vary"), "Origin");
  if (c.method == "OPTIONS" && c.status == 204) {
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Methods"), "POST, OPTIONS");
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Headers"), "Content-Type, Accept");
  }
  if (c.status == 403) {
    EXPECT_EQ(body_json(r)["error"], "This origin may not use the service.");
  }
  // No CORS case reaches Google, not even a refused POST to the draft route.
  EXPECT_TRUE(fake.seen().empty());
}

// Only the exact app origin is echoed. Requests without an Origin are served with no CORS header.
// Any other origin, a look-alike, or the literal "null" origin gets a 403. A preflight to an
// unknown path still carries the header on its 404.
INSTANTIATE_TEST_SUITE_P(
    Cases, Cors,
    ::testing::Values(
        CorsCase{"AppPage", "GET", "/api/update", app_origin, 200, true},
        CorsCase{"AppPageOnAnError", "POST", "/api/generate", app_origin, 400, true},
        CorsCase{"NoOrigin", "GET", "/api/update", "", 200, false},
        CorsCase{"OtherOrigin", "GET", "/api/update", "https://evil.example", 403, false},
        CorsCase{"LookAlikeOrigin", "GET", "/api/update", "tovrin://localhost.evil", 403, false},
        CorsCase{"NullOrigin", "POST", "/api/generate", "null", 403, false},
        CorsCase{"Preflight", "OPTIONS", "/api/generate", app_origin, 204, true},
        CorsCase{"PreflightOtherOrigin", "OPTIONS", "/api/generate", "https://evil.example", 403, false},
        CorsCase{"PreflightUnknownPath", "OPTIONS", "/api/nothing", app_origin, 404, true}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Model list

TEST(Models, WalksEveryPageWithTheKeyInAHeader) {
  FakeGemini fake;
  fake.on_models([](const httplib::Request& req, httplib::Response& res) {
    // The fake serves three pages keyed by the token. A first request carries no token.
    const std::string token = req.get_param_value("pageToken");
    json page;
    if (token.empty()) {
      // The embedding model lists only embedContent and must be left out. gemini-2.5-pro lists no
      // methods at all and is kept, so only a list that lacks generateContent excludes a model.
      page = {{"models", {{{"name", "models/gemini-2.5-flash"}, {"displayName", "Gemini 2.5 Flash"},
                           {"supportedGenerationMethods", {"generateContent"}}},
                          {{"name", "models/text-embedding-004"}, {"supportedGenerationMethods", {"embedContent"}}}}},
              {"nextPageToken", "page/2+"}};
    } else if (token == "page/2+") {
      page = {{"models", {{{"name", "models/gemini-2.5-pro"}, {"displayName", "Gemini 2.5 Pro"}}}}, {"nextPageToken", "p3"}};
    } else {
      // No nextPageToken, so this page ends the walk.
      page = {{"models", {{{"name", "models/gemini-2.0-flash"}}}}};
    }
    res.set_content(page.dump(), "application/json");
  });
  RunningService service(test_settings(fake));
  const auto r = service.client().Get(std::string("/api/models?user_gemini_key=") + user_key);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  // The "models/" prefix is dropped to form the id. A model without displayName shows its id as
  // display_name.
  EXPECT_EQ(body_json(r), (json{{"success", true},
                                {"data", {{{"id", "gemini-2.5-flash"}, {"display_name", "Gemini 2.5 Flash"}},
                                          {{"id", "gemini-2.5-pro"}, {"display_name", "Gemini 2.5 Pro"}},
                                          {{"id", "gemini-2.0-flash"}, {"display_name", "gemini-2.0-flash"}}}}}));
  const auto seen = fake.seen();
  ASSERT_EQ(seen.size(), 3u);
  std::vector<std::string> tokens;
  for (const auto& s : seen) {
    EXPECT_EQ(s.path, "/v1beta/models");
    EXPECT_EQ(s.headers.find("x-goog-api-key")->second, user_key);
    // No "key" parameter, so the key travels only in the header.
    EXPECT_EQ(s.params.count("key"), 0u);
    // Each page asks for pageSize 1000.
    EXPECT_EQ(s.params.find("pageSize")->second, "1000");
    tokens.push_back(s.params.count("pageToken") ? s.params.find("pageToken")->second : "");
  }
  // Three calls, each carrying the token the previous page returned.
  EXPECT_EQ(tokens, (std::vector<std::string>{"", "page/2+", "p3"}));
}

TEST(Models, ARepeatedPageTokenEndsTheWalk) {
  FakeGemini fake;
  fake.on_models([](const httplib::Request&, httplib::Response& res) {
    // Every page names the same token, so the walk would never end without a check.
    res.set_content(R"({"models":[{"name":"models/m"}],"nextPageToken":"again"})", "application/json");
  });
  RunningService service(test_settings(fake));
  const auto r = service.client().Get("/api/models?user_gemini_key=k");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // Two calls: the second page repeats a token already sent, and that ends the walk.
  EXPECT_EQ(fake.seen().size(), 2u);
  // The same model on both pages is listed once.
  EXPECT_EQ(body_json(r)["data"], json::parse(R"([{"id":"m","display_name":"m"}])"));
}

TEST(Models, RefusesAMissingOrInjectedKeyAndPassesGooglesErrorOn) {
  FakeGemini fake;
  RunningService service(test_settings(fake));
  // No parameter, an empty key, a key with an encoded CR LF, and a non-ASCII key are each refused
  // with a 400.
  for (const std::string query : {"", "?user_gemini_key=", "?user_gemini_key=abc%0D%0AX-Evil:%201", "?user_gemini_key=%E2%9C%93"}) {
    const auto r = service.client().Get("/api/models" + query);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << query;
    EXPECT_EQ(body_json(r)["success"], false);
  }
  EXPECT_TRUE(fake.seen().empty());

  // The fake's handler is swapped while the service runs.
  fake.on_models([](const httplib::Request&, httplib::Response& res) { answer_status(res, 429, "Too many requests."); });
  const auto limited = service.client().Get("/api/models?user_gemini_key=k");
  ASSERT_TRUE(limited);
  // Unlike other upstream errors, a 429 from the model list is passed on as 429 with Google's
  // message.
  EXPECT_EQ(limited->status, 429);
  EXPECT_EQ(body_json(limited), (json{{"success", false}, {"error", "Too many requests."}}));
}

// ---------------------------------------------------------------------------------------------
// Update information and the installer

struct ManifestCase {
  std::string name;
  std::optional<std::string> manifest;  // none: no file at the path
  std::string lang;
  int status;
  json data;  // the answer's data when the status is 200
};
void PrintTo(const ManifestCase& c, std::ostream* os) { *os << c.name; }

class UpdateManifest : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(UpdateManifest, AnswersWhatTheMakerWrote) {
  TempDir dir;
  FakeGemini fake;
  auto settings = test_settings(fake);
  settings.manifest_path = dir / "release-manifest.json";
  // No file is written for the Absent case, so the path does not exist.
  if (GetParam().manifest) write_file(settings.manifest_path, *GetParam().manifest);
  RunningService service(settings);
  const auto r = service.client().Get("/api/update?version=1.0.0&lang=" + GetParam().lang,
                                      {{"Accept", "application/json"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, GetParam().status) << r->body;
  // JSON answers declare UTF-8, which the Ukrainian notes rely on.
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
  if (GetParam().status == 200) {
    EXPECT_EQ(body_json(r), (json{{"success", true}, {"data", GetParam().data}}));
  } else {
    EXPECT_EQ(body_json(r), (json{{"success", false}, {"error", "The release manifest cannot be read."}}));
    // A failure to read the manifest is logged under its name, while the answer stays generic.
    EXPECT_NE(service.whole_log().find("release manifest"), std::string::npos);
  }
}

// Notes per language, plus a "comment" key that no expected data contains, so unknown keys are
// dropped.
const std::string full_manifest = R"({"version":"1.1.0","release_date":"2026-08-01",
  "notes":{"en":["Faster drafts"],"uk":["Швидші чернетки"]},
  "download_url":"https://example.com/Tovrin_Setup.exe","comment":"ignored"})";

// A missing file means no update is offered (null data, status 200). Notes come in the requested
// language, or in English when that language is absent. A plain-string note passes through as it
// is, and absent fields are omitted. Every malformed manifest gives a 500: not JSON, no version, a
// numeric version, non-string notes, or a non-https download address.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateManifest,
    ::testing::Values(
        ManifestCase{"Absent", std::nullopt, "en", 200, nullptr},
        ManifestCase{"NotesForTheLanguage", full_manifest, "uk", 200,
                     {{"version", "1.1.0"}, {"notes", {"Швидші чернетки"}}, {"release_date", "2026-08-01"},
                      {"download_url", "https://example.com/Tovrin_Setup.exe"}}},
        ManifestCase{"NotesFallBackToEnglish", full_manifest, "ru", 200,
                     {{"version", "1.1.0"}, {"notes", {"Faster drafts"}}, {"release_date", "2026-08-01"},
                      {"download_url", "https://example.com/Tovrin_Setup.exe"}}},
        ManifestCase{"OnlyVersionAndOneNote", R"({"version":"1.0.1","notes":"Fixes"})", "ru", 200,
                     {{"version", "1.0.1"}, {"notes", "Fixes"}}},
        ManifestCase{"NotJson", "version: 1.1.0", "en", 500, nullptr},
        ManifestCase{"NoVersion", R"({"notes":["x"]})", "en", 500, nullptr},
        ManifestCase{"NumberVersion", R"({"version":1.1})", "en", 500, nullptr},
        ManifestCase{"BadNotes", R"({"version":"1.1.0","notes":[1,2]})", "en", 500, nullptr},
        ManifestCase{"BadAddress", R"({"version":"1.1.0","download_url":"file:///etc/passwd"})", "en", 500, nullptr}),
    [](const auto& info) { return info.param.name; });

TEST(Update, NoManifestSetOffersNothing) {
  FakeGemini fake;
  RunningService service(test_settings(fake));
  // manifest_path is left at test_settings' value, and the answer is success with null data.
  const auto r = service.client().Get("/api/update?version=1.0.0&lang=ru");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(body_json(r), (json{{"success", true}, {"data", nullptr}}));
}

TEST(Update, ANamedPipeOrAFolderInPlaceOfTheManifestFailsWithoutHanging) {
  TempDir dir;
  FakeGemini fake;
  auto settings = test_settings(fake);
  settings.manifest_path = dir / "pipe";
  // A FIFO blocks a reader's open until a writer appears. The service must therefore check the
  // file type before opening it, or this request would hang.
  ASSERT_EQ(::mkfifo(settings.manifest_path.c_str(), 0600), 0);
  settings.installer_path = dir / "folder";
  fs::create_directory(settings.installer_path);
  RunningService service(settings);
  const auto update = service.client().Get("/api/update?version=1.0.0&lang=en");
  ASSERT_TRUE(update);
  EXPECT_EQ(update->status, 500);
  const auto installer = service.client().Get("/Tovrin_Setup.exe");
  ASSERT_TRUE(installer);
  EXPECT_EQ(installer->status, 404);
  // The log gives the reason the FIFO and the folder were turned away.
  EXPECT_NE(service.whole_log().find("not a regular file"), std::string::npos);
}

TEST(Installer, ServesTheFileWhenSetAnd404Otherwise) {
  TempDir dir;
  FakeGemini fake;
  auto settings = test_settings(fake);
  settings.installer_path = dir / "Tovrin_Setup.exe";
  {
    RunningService service(settings);
    // No file exists at the path yet, so this is the 404 with its JSON message.
    const auto missing = service.client().Get("/Tovrin_Setup.exe");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(body_json(missing), (json{{"success", false}, {"error", "No installer is offered."}}));
  }
  std::string bytes = "MZ";
  // 131 is odd, so i * 131 % 256 passes through all 256 byte values, NUL included. Any change or
  // truncation of the bytes therefore shows.
  for (int i = 0; i < 300 * 1024; ++i) bytes.push_back(static_cast<char>(i * 131 % 256));
  write_file(settings.installer_path, bytes);
  // A fresh service is started against the same settings, now that the file exists.
  RunningService service(settings);
  const auto r = service.client().Get("/Tovrin_Setup.exe");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(r->get_header_value("Content-Disposition"), "attachment; filename=\"Tovrin_Setup.exe\"");
  EXPECT_EQ(r->body.size(), bytes.size());
  // EXPECT_TRUE rather than EXPECT_EQ, so that a mismatch does not print 300 KiB twice.
  EXPECT_TRUE(r->body == bytes);
  // A download picked up again after a break asks for the rest only.
  const auto rest = service.client().Get("/Tovrin_Setup.exe", {{"Range", "bytes=1000-"}});
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->status, 206);
  // Byte 1000 to the end, with 206 Partial Content.
  EXPECT_TRUE(rest->body == bytes.substr(1000));

  // With no installer path set, the route answers 404 even though the file exists.
  settings.installer_path.clear();
  RunningService unset(settings);
  const auto none = unset.client().Get("/Tovrin_Setup.exe");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 404);
}

struct RangeCase {
  std::string name;
  std::string path;
  std::string range;
  int status;
  std::size_t from = 0;                     // the installer's bytes the body holds,
  std::size_t length = std::string::npos;   // or npos for a JSON answer
  // Left empty when the answer must carry no Content-Range.
  std::string content_range = "";          // expected Content-Range, when there is one
};
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class InstallerRange : public ::testing::TestWithParam<RangeCase> {};

std::string header_of(const std::string& reply, const std::string& name) {
  // The header block up to and including the CRLF that ends its last line.
  const std::string head = reply.substr(0, reply.find("\r\n\r\n") + 2);
  // Searching for CRLF, then the name and ": ", skips the status line and matches only a whole
  // header name at the start of a line. The match is case-sensitive.
  const auto at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  // The value starts past the CRLF (2), the name, and ": " (2). For "\r\nContent-Length: 10\r\n"
  // this gives "10".
  const auto from = at + 4 + name.size();
  return head.substr(from, head.find("\r\n", from) - from);
}

TEST_P(InstallerRange, SendsOnlyBytesTheFileHasWithTheirTrueLength) {
  const auto& c = GetParam();
  TempDir dir;
  FakeGemini fake;
  auto settings = test_settings(fake);
  settings.installer_path = dir / "Tovrin_Setup.exe";
  std::string bytes;
  for (int i = 0; i < 300'000; ++i) bytes.push_back(static_cast<char>(i * 131 % 256));
  write_file(settings.installer_path, bytes);
  RunningService service(settings);
  RawConnection conn(service.port());
  // A raw connection shows the exact headers the service sends, including Content-Length, which a
  // client library would check or hide. Connection: close lets read_all end when the peer closes.
  ASSERT_TRUE(conn.send("GET " + c.path + " HTTP/1.1\r\nHost: x\r\nRange: " + c.range + "\r\nConnection: close\r\n\r\n"));
  const std::string reply = conn.read_all(std::chrono::seconds(3));
  EXPECT_TRUE(conn.closed_by_peer());
  EXPECT_EQ(status_of(reply), c.status) << reply.substr(0, 400);
  const std::string body = body_of(reply);
  // The declared length must equal the bytes actually sent, for full, partial and JSON bodies
  // alike.
  EXPECT_EQ(header_of(reply, "Content-Length"), std::to_string(body.size())) << reply.substr(0, 400);
  EXPECT_EQ(header_of(reply, "Content-Range"), c.content_range);
  if (c.length == std::string::npos) {
    const json answer = json::parse(body, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << body.substr(0, 200);
    // success is true only for the 200 JSON answers. The 416 refusals carry false.
    EXPECT_EQ(answer["success"], c.status == 200);
  } else {
    EXPECT_EQ(body.size(), c.length);
    EXPECT_TRUE(body == bytes.substr(c.from, c.length));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallerRange,
    ::testing::Values(
        RangeCase{"Resume", "/Tovrin_Setup.exe", "bytes=1000-", 206, 1000, 299'000, "bytes 1000-299999/300000"},
        RangeCase{"FirstBytes", "/Tovrin_Setup.exe", "bytes=0-999", 206, 0, 1000, "bytes 0-999/300000"},
        RangeCase{"LastByte", "/Tovrin_Setup.exe", "bytes=299999-", 206, 299'999, 1, "bytes 299999-299999/300000"},
        RangeCase{"EndBeyondTheFile", "/Tovrin_Setup.exe", "bytes=299000-999999999", 206, 299'000, 1000, "bytes 299000-299999/300000"},
        RangeCase{"Suffix", "/Tovrin_Setup.exe", "bytes=-500", 206, 299'500, 500, "bytes 299500-299999/300000"},
        RangeCase{"SuffixLongerThanTheFile", "/Tovrin_Setup.exe", "bytes=-400000", 206, 0, 300'000, "bytes 0-299999/300000"},
        RangeCase{"StartAtTheEnd", "/Tovrin_Setup.exe", "bytes=300000-", 416, 0, std::string::npos, "bytes */300000"},
        RangeCase{"StartBeyondTheEnd", "/Tovrin_Setup.exe", "bytes=400000-", 416, 0, std::string::npos, "bytes */300000"},
        RangeCase{"EmptySuffix", "/Tovrin_Setup.exe", "bytes=-0", 416, 0, std::string::npos, "bytes */300000"},
        RangeCase{"SeveralRanges", "/Tovrin_Setup.exe", "bytes=0-0,5-9", 200, 0, 300'000},
        RangeCase{"Unreadable", "/Tovrin_Setup.exe", "bytes=abc", 416},
        RangeCase{"PartlyReadable", "/Tovrin_Setup.exe", "bytes=0-1,5-2", 416},
        RangeCase{"JsonAnswer", "/api/update?version=1.0.0&lang=en", "bytes=2-5", 200},
        RangeCase{"JsonAnswerOutside", "/api/update?version=1.0.0&lang=en", "bytes=9999-", 200}),
    [](const auto& info) { return info.param.name; });

struct RouteCase {
  std::string name;
  std::string method;
  std::string path;
  int status;
  std::string allow;  // the Allow header expected, when any
};
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class Routes : public ::testing::TestWithParam<RouteCase> {};

// An unknown path is 404; a known path asked with a method it does not take is 405 with the
// methods it does take, and nothing reaches Google (HEAD of the model list included).
TEST_P(Routes, UnknownPathsAndMethodsAnswerJson) {
  const auto& c = GetParam();
  FakeGemini fake;
  RunningService service(test_settings(fake));
  RawConnection conn(service.port());
  const std::string body = c.method == "POST" ? "{}" : "";
  // The Content-Length of 2 matches the "{}" body sent with POST.
  ASSERT_TRUE(conn.send(c.method + " " + c.path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                        (body.empty() ? "" : "Content-Type: application/json\r\nContent-Length: 2\r\n") + "\r\n" + body));
  const std::string reply = conn.read_all(std::chrono::seconds(5));
  EXPECT_EQ(status_of(reply), c.status) << reply;
  const std::string head = reply.substr(0, reply.find("\r\n\r\n") + 2);
  // A 404 carries no Allow header. A 405 must list exactly the methods the path takes.
  if (c.allow.empty()) EXPECT_EQ(head.find("\r\nAllow:"), std::string::npos) << head;
  else EXPECT_NE(head.find("\r\nAllow: " + c.allow + "\r\n"), std::string::npos) << head;
  // HEAD answers carry no body, so only the other methods are checked for a JSON error.
  if (c.method != "HEAD") EXPECT_EQ(json::parse(body_of(reply), nullptr, false)["success"], false) << reply;
  else EXPECT_EQ(body_of(reply), "");
  EXPECT_TRUE(fake.seen().empty());
  // Every refusal is logged with its status.
  EXPECT_NE(service.whole_log().find(" " + std::to_string(c.status) + " "), std::string::npos) << service.whole_log();
  if (c.status == 404) {
    // Unknown paths are logged under "(other path)" rather than as the path that was asked for.
    EXPECT_NE(service.whole_log().find("(other path) 404"), std::string::npos) << service.whole_log();
  }
}

// "/api/models/../../etc/passwd" is not resolved into any route and gets a 404. HEAD of the model
// list, with a key given, still gets a 405 without calling Google.
INSTANTIATE_TEST_SUITE_P(
    Cases, Routes,
    ::testing::Values(
        RouteCase{"Root", "GET", "/", 404, ""},
        RouteCase{"DotDot", "GET", "/api/models/../../etc/passwd", 404, ""},
        RouteCase{"GetOfTheDraft", "GET", "/api/generate", 405, "POST, OPTIONS"},
        RouteCase{"HeadOfTheDraft", "HEAD", "/api/generate", 405, "POST, OPTIONS"},
        RouteCase{"PostOfTheUpdate", "POST", "/api/update", 405, "GET, HEAD, OPTIONS"},
        RouteCase{"HeadOfTheModelList", "HEAD", "/api/models?user_gemini_key=AIzaKey", 405, "GET, OPTIONS"},
        RouteCase{"PostOfTheInstaller", "POST", "/Tovrin_Setup.exe", 405, "GET, HEAD, OPTIONS"}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// HTTPS from the service itself, with a certificate from a test authority

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  // The pointer points into the BIO's own buffer, so the text is copied before BIO_free releases
  // it.
  const long n = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return text;
}

std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher and no passphrase, so the key is written unencrypted, in the form the settings read.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return text;
}

// A certificate for `subject`, signed by `issuer_key` under `issuer` (itself when null).
X509* make_certificate(EVP_PKEY* key, const char* subject, X509* issuer, EVP_PKEY* issuer_key, bool authority) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  // The authority and the server certificate get different serial numbers under the same issuer.
  ASN1_INTEGER_set(X509_get_serialNumber(cert), authority ? 1 : 2);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(subject), -1, -1, 0);
  // The issuer's subject for a signed certificate, or the certificate's own subject for a
  // self-signed one.
  X509_set_issuer_name(cert, X509_get_subject_name(issuer != nullptr ? issuer : cert));
  X509V3_CTX ctx;
  // The extension context must know the issuer and the subject before X509V3_EXT_conf_nid builds
  // extensions against it.
  X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : cert, cert, nullptr, nullptr, 0);
  const auto extend = [&](int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  };
  if (authority) {
    // CA:TRUE and keyCertSign let verification accept this certificate as the signer of the
    // server's.
    extend(NID_basic_constraints, "critical,CA:TRUE");
    extend(NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    extend(NID_basic_constraints, "critical,CA:FALSE");
    extend(NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    extend(NID_ext_key_usage, "serverAuth");
  }
  // Signing comes last, so the signature covers every field and extension set above.
  X509_sign(cert, issuer_key, EVP_sha256());
  return cert;
}

TEST(Https, DraftsModelsAndTheInstallerOverTlsWithATestAuthority) {
  EVP_PKEY* ca_key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  // Self-signed: no issuer is given and it signs with its own key.
  X509* ca = make_certificate(ca_key, "Tovrin test authority", nullptr, ca_key, true);
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = make_certificate(key, "127.0.0.1", ca, ca_key, false);
  TempDir dir;
  write_file(dir / "ca.pem", pem_of(ca));
  write_file(dir / "service.pem", pem_of(cert));
  write_file(dir / "service.key", pem_of(key));
  std::string installer = "MZ";
  for (int i = 0; i < 200'000; ++i) installer.push_back(static_cast<char>(i * 7 % 256));
  write_file(dir / "Tovrin_Setup.exe", installer);

  FakeGemini fake;
  fake.on_models([](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"models":[{"name":"models/gemini-2.5-flash","displayName":"Gemini 2.5 Flash"}]})", "application/json");
  });
  // The certificate and key as the settings read them from their files.
  const std::string config = (dir / "service.json").string();
  // The relative file names rely on the settings resolving them against the config file's folder,
  // where they were written.
  write_file(config, json{{"tls_certificate_path", "service.pem"}, {"tls_key_path", "service.key"}}.dump());
  auto line = parse_command_line(std::vector<std::string>{"--config", config});
  ASSERT_TRUE(line) << line.error();
  auto settings = test_settings(fake);
  // Only the TLS fields come from the parsed config. Everything else stays as test_settings set
  // it, so Gemini calls still go to the fake.
  settings.tls_certificate = line->settings.tls_certificate;
  settings.tls_key = line->settings.tls_key;
  settings.installer_path = dir / "Tovrin_Setup.exe";
  RunningService service(settings);

  httplib::SSLClient client("127.0.0.1", service.port());
  // The client trusts only the test authority, and verification is on.
  client.set_ca_cert_path((dir / "ca.pem").c_str());
  client.enable_server_certificate_verification(true);
  client.set_read_timeout(30);
  const auto drafted = client.Post("/api/generate", {{"Origin", app_origin}}, draft_request(user_key).dump(), "application/json");
  ASSERT_TRUE(drafted) << httplib::to_string(drafted.error());
  EXPECT_EQ(drafted->status, 200) << drafted->body;
  EXPECT_EQ(body_json(drafted)["data"]["title_en"], "Red apples on a wooden table");
  // The CORS header is also sent over TLS.
  EXPECT_EQ(drafted->get_header_value("Access-Control-Allow-Origin"), app_origin);
  const auto listed = client.Get(std::string("/api/models?user_gemini_key=") + user_key);
  ASSERT_TRUE(listed);
  EXPECT_EQ(body_json(listed), (json{{"success", true}, {"data", {{{"id", "gemini-2.5-flash"}, {"display_name", "Gemini 2.5 Flash"}}}}}));
  const auto downloaded = client.Get("/Tovrin_Setup.exe");
  ASSERT_TRUE(downloaded);
  EXPECT_EQ(downloaded->status, 200);
  EXPECT_TRUE(downloaded->body == installer);

  // Nothing is served in the clear on that port, and a client that does not trust the
  // authority does not get through.
  RawConnection plain(service.port());
  plain.send("GET /api/update HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // A plain-text request on the TLS port must get no HTTP reply whose status can be read.
  EXPECT_EQ(status_of(plain.read_all(std::chrono::seconds(5))), 0);
  httplib::SSLClient stranger("127.0.0.1", service.port());
  // This client trusts only the server's own certificate, not the authority that signed it, so the
  // connection must fail.
  stranger.set_ca_cert_path((dir / "service.pem").c_str());
  stranger.enable_server_certificate_verification(true);
  EXPECT_FALSE(stranger.Get("/api/update"));

  // The service read its certificate and key from the PEM files, so these objects are not needed
  // once the test's checks are done.
  for (X509* c : {ca, cert}) X509_free(c);
  for (EVP_PKEY* k : {ca_key, key}) EVP_PKEY_free(k);
}

TEST(Https, NeedsBothItsFilesAndRefusesOnesThatAreNotPem) {
  TempDir dir;
  write_file(dir / "not.pem", "hello");
  const std::string c = (dir / "a.json").string();
  // A certificate without a key names the missing pair. A file that is not PEM, or a missing file,
  // is reported as unreadable PEM.
  for (const auto& [config, error] : std::vector<std::pair<json, std::string>>{
           {{{"tls_certificate_path", "not.pem"}}, "needs both"},
           {{{"tls_certificate_path", "not.pem"}, {"tls_key_path", "not.pem"}}, "cannot read a PEM file"},
           {{{"tls_certificate_path", "missing.pem"}, {"tls_key_path", "not.pem"}}, "cannot read a PEM file"}}) {
    write_file(c, config.dump());
    auto line = parse_command_line(std::vector<std::string>{"--config", c});
    // Parsing must fail, and its error must contain the expected words.
    ASSERT_FALSE(line) << config;
    EXPECT_NE(line.error().find(error), std::string::npos) << line.error();
  }
}

}  // namespace
