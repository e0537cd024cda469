#pragma once
// What goes to Gemini and what comes back, as plain data: the prompt and response schema built
// from the draft parameters, the generateContent body, the reading of its answer into a
// MetadataDraft, Google's error texts and the pages of its model list. No network here.

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "draft_request.hpp"

namespace tovrin::service {

using ordered_json = nlohmann::ordered_json;

// Longest description asked for when the description does not follow the title.
inline constexpr int max_description_length = 200;

std::string build_prompt(const DraftParams& params);
ordered_json build_response_schema(const DraftParams& params);
// The generateContent request body (the prompt, the image as inline JPEG data and the schema)
// as the JSON text before the image, the image and the text after it: sent in that order, the
// image (megabytes of base64) goes out from the buffer that holds it, never copied.
struct GenerateBody {
  std::string head;
  std::string_view image;  // the caller's text; empty when it needed escaping, which head then holds
  std::string tail;
  std::size_t size() const { return head.size() + image.size() + tail.size(); }
};
GenerateBody generate_body_around(const DraftParams& params, std::string_view image_base64);
// The same body as one text.
std::string build_generate_body(const DraftParams& params, std::string_view image_base64);

// How far an answer from Google is read as JSON: its own nesting and the count of its values
// (every scalar, array and object, at any depth). Google's answers nest some eight levels and
// its largest model page (1,000 models) holds about 20,000 values; an answer past either bound
// is read no further and taken as an answer that is not JSON. The draft the model wrote inside
// an answer is held to the same bounds.
inline constexpr std::size_t max_answer_nesting = 64;
inline constexpr std::size_t max_answer_values = 100'000;

// The JSON object that the model wrote (the text parts of the first candidate, thoughts left
// out), or the reason there is none; a reason Google gives is redacted of the caller's key
// like any other text from Google.
std::expected<nlohmann::json, std::string> read_generate_answer(std::string_view body, std::string_view key);

// The MetadataDraft for the page: texts tidied and cut to their limits, keywords without
// blanks or repeats and at most the count asked for, the second-language fields only when a
// second language was asked for, the category fixed by the request unless it was auto.
std::expected<ordered_json, std::string> finish_draft(const nlohmann::json& model_output,
                                                      const DraftParams& params);

// Google's own message from an error answer, else a text naming the status; the caller's key
// redacted wherever Google repeats it.
std::string google_error_message(int status, std::string_view body, std::string_view key);

struct ModelEntry {
  std::string id;
  std::string display_name;
};

struct ModelPage {
  std::vector<ModelEntry> models;
  std::string next_page_token;
};

// One page of Google's model list; models that cannot generate content are left out.
std::expected<ModelPage, std::string> read_model_page(std::string_view body);

ordered_json to_json(const ModelEntry& entry);

// The models of a walk over Google's pages, each id once (the first entry for it kept), in the
// order Google lists them.
class ModelList {
 public:
  void add(const ModelPage& page);
  ordered_json to_json() const;

 private:
  std::vector<ModelEntry> entries_;
  std::set<std::string> ids_;
};

}  // namespace tovrin::service
