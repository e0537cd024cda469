#pragma once
// The draft request the page sends to /api/generate, checked field by field. Every failure is
// a text the page can show as it is; none of them repeats the key.

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tovrin::service {

enum class OutputLanguage { en_only, en_ru, en_uk };

struct DraftParams {
  int keyword_count = 30;
  int max_title_length = 80;
  OutputLanguage output_language = OutputLanguage::en_ru;
  std::string category = "auto";          // "auto" or one of draft_categories()
  std::string model_preference = "auto";  // "auto" or a model id
  bool sync_title_desc = true;
};

struct DraftRequest {
  std::string api_key;
  std::string image_base64;  // the data URL's base64 part only
  DraftParams params;
};

struct DraftCategory {
  std::string_view id;
  std::string_view label;  // English, for the prompt
};

// The categories a draft may carry, in the editor's order (auto is not one of them).
std::span<const DraftCategory> draft_categories();
bool is_draft_category(std::string_view id);

inline constexpr int min_keyword_count = 1;
inline constexpr int max_keyword_count = 100;
inline constexpr int min_title_length = 10;
inline constexpr int max_title_length = 300;

// The body is read in one pass without building a tree of it, and no text or number of it goes
// whole through the parser's buffers; it is taken by value so that the server can move its
// buffer in, which then becomes the image (the request holds the one copy there is). Nesting
// deeper than a draft ever goes is refused as soon as it begins.
std::expected<DraftRequest, std::string> parse_draft_request(std::string body);

// A Gemini API key goes into an HTTP header, so only printable ASCII without blanks is taken
// (no CR or LF that could start a header of its own); the error never contains the key.
std::expected<void, std::string> check_api_key(std::string_view key);

// A model id goes into the request path: letters, digits, '.', '-' and '_' only, with an
// optional leading "models/" removed.
std::expected<std::string, std::string> model_id_of(std::string_view text);

// The base64 part of a "data:image/jpeg;base64," data URL whose data is well-formed base64
// and starts like a JPEG file.
std::expected<std::string_view, std::string> jpeg_base64_of(std::string_view data_url);

}  // namespace tovrin::service
