#include "draft_request.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace tovrin::service {

namespace {

using nlohmann::json;

constexpr std::array<DraftCategory, 22> categories = {{
    {"holidays", "Holidays & Celebrations"},
    {"animals", "Animals"},
    {"buildings", "Buildings & Architecture"},
    {"business", "Business & Finance"},
    {"drinks", "Drinks & Beverages"},
    {"environment", "Environment & Ecology"},
    {"emotions", "States of Mind & Feelings"},
    {"food", "Food & Cooking"},
    {"graphic_resources", "Graphic Resources & Backgrounds"},
    {"hobbies", "Hobbies & Leisure"},
    {"industry", "Industry & Craft"},
    {"landscapes", "Landscapes & Nature"},
    {"lifestyle", "Lifestyle & Culture"},
    {"people", "People & Portraits"},
    {"plants", "Plants & Flowers"},
    {"religion", "Culture & Religion"},
    {"science", "Science & Medical"},
    {"social_issues", "Social Issues"},
    {"sports", "Sports & Fitness"},
    {"technology", "Technology & Computing"},
    {"transport", "Transport & Vehicles"},
    {"travel", "Travel & Vacations"},
}};

constexpr std::string_view jpeg_data_url_prefix = "data:image/jpeg;base64,";
constexpr std::size_t max_api_key_length = 512;
constexpr std::size_t max_model_id_length = 128;

// A draft request nests two deep (the body and its params). A body nested far deeper is
// refused as soon as the parser reaches the level, before it has built anything: a few MB of
// '[' would otherwise become millions of empty arrays, hundreds of MB, for one request.
constexpr int max_body_nesting = 4;

struct NestedTooDeep {};

// The body as JSON, discarded when it is not valid JSON; NestedTooDeep when it nests deeper
// than max_body_nesting.
json parse_body(std::string_view body) {
  const json::parser_callback_t refuse_deep = [](int depth, json::parse_event_t event, json&) {
    // depth counts the containers around this one, so the top-level object starts at 0.
    const bool opens = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    if (opens && depth >= max_body_nesting) throw NestedTooDeep{};
    return true;
  };
  return json::parse(body, refuse_deep, false);
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Whole-number JSON values only: 30 and 30.0 are taken, 30.5, "30" and true are not.
std::expected<int, std::string> whole_number(const json& params, const char* key, int fallback,
                                             int low, int high) {
  const auto it = params.find(key);
  if (it == params.end() || it->is_null()) return fallback;
  const std::string error = std::string("params.") + key + " must be a whole number from " +
                            std::to_string(low) + " to " + std::to_string(high) + ".";
  if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    if (v < low || v > high) return std::unexpected(error);
    return static_cast<int>(v);
  }
  if (it->is_number_float()) {
    const double v = it->get<double>();
    if (!(v >= low && v <= high) || v != static_cast<double>(static_cast<int>(v)))
      return std::unexpected(error);
    return static_cast<int>(v);
  }
  return std::unexpected(error);
}

std::expected<DraftParams, std::string> parse_params(const json& body) {
  DraftParams p;
  const auto it = body.find("params");
  if (it == body.end() || it->is_null()) return p;
  if (!it->is_object()) return std::unexpected("params must be a JSON object.");
  const json& params = *it;

  auto keywords = whole_number(params, "keyword_count", p.keyword_count, min_keyword_count,
                               max_keyword_count);
  if (!keywords) return std::unexpected(keywords.error());
  p.keyword_count = *keywords;
  auto title = whole_number(params, "max_title_length", p.max_title_length, min_title_length,
                            max_title_length);
  if (!title) return std::unexpected(title.error());
  p.max_title_length = *title;

  if (const auto lang = params.find("output_language"); lang != params.end() && !lang->is_null()) {
    const std::string value = lang->is_string() ? lang->get<std::string>() : std::string();
    if (value == "EN_ONLY") p.output_language = OutputLanguage::en_only;
    else if (value == "EN_RU") p.output_language = OutputLanguage::en_ru;
    else if (value == "EN_UK") p.output_language = OutputLanguage::en_uk;
    else return std::unexpected("params.output_language must be EN_ONLY, EN_RU or EN_UK.");
  }

  if (const auto cat = params.find("category"); cat != params.end() && !cat->is_null()) {
    if (!cat->is_string()) return std::unexpected("params.category must be a text.");
    // A group can hold a category that an earlier draft brought and the editor does not list;
    // such a value means "choose one", and never reaches the prompt as free text.
    const std::string value = cat->get<std::string>();
    p.category = is_draft_category(value) ? value : "auto";
  }

  if (const auto model = params.find("model_preference"); model != params.end() && !model->is_null()) {
    if (!model->is_string())
      return std::unexpected("params.model_preference must be auto or a model id.");
    const std::string value = model->get<std::string>();
    if (value.empty() || value == "auto") {
      p.model_preference = "auto";
    } else {
      auto id = model_id_of(value);
      if (!id) return std::unexpected(id.error());
      p.model_preference = *id;
    }
  }

  if (const auto sync = params.find("syncTitleDesc"); sync != params.end() && !sync->is_null()) {
    if (!sync->is_boolean()) return std::unexpected("params.syncTitleDesc must be true or false.");
    p.sync_title_desc = sync->get<bool>();
  }
  return p;
}

}  // namespace

std::span<const DraftCategory> draft_categories() { return categories; }

bool is_draft_category(std::string_view id) {
  for (const auto& c : categories)
    if (c.id == id) return true;
  return false;
}

std::expected<void, std::string> check_api_key(std::string_view key) {
  if (key.empty()) return std::unexpected("The Gemini API key (user_gemini_key) is missing.");
  if (key.size() > max_api_key_length)
    return std::unexpected("The Gemini API key is too long.");
  for (char c : key) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F)
      return std::unexpected(
          "The Gemini API key may hold only printable ASCII characters without blanks.");
  }
  return {};
}

std::expected<std::string, std::string> model_id_of(std::string_view text) {
  if (text.starts_with("models/")) text.remove_prefix(7);
  const std::string error = "params.model_preference must be auto or a model id.";
  if (text.empty() || text.size() > max_model_id_length) return std::unexpected(error);
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    if (!ok) return std::unexpected(error);
  }
  if (text.find("..") != std::string_view::npos) return std::unexpected(error);
  return std::string(text);
}

std::expected<std::string_view, std::string> jpeg_base64_of(std::string_view data_url) {
  if (!data_url.starts_with(jpeg_data_url_prefix))
    return std::unexpected("image_base64 must be a JPEG data URL (data:image/jpeg;base64,...).");
  const std::string_view data = data_url.substr(jpeg_data_url_prefix.size());
  const std::string bad = "image_base64 does not hold base64 JPEG data.";
  if (data.size() < 4 || data.size() % 4 != 0) return std::unexpected(bad);
  std::size_t padding = 0;
  if (data.back() == '=') padding = data[data.size() - 2] == '=' ? 2 : 1;
  for (std::size_t i = 0; i < data.size() - padding; ++i)
    if (base64_value(data[i]) < 0) return std::unexpected(bad);
  // The first four characters decode to three bytes: a JPEG starts with FF D8 FF.
  std::uint32_t quad = 0;
  for (std::size_t i = 0; i < 4; ++i) quad = quad << 6 | static_cast<std::uint32_t>(std::max(0, base64_value(data[i])));
  if (padding > 0 && data.size() == 4) return std::unexpected(bad);
  if ((quad >> 16 & 0xFF) != 0xFF || (quad >> 8 & 0xFF) != 0xD8 || (quad & 0xFF) != 0xFF)
    return std::unexpected(bad);
  return data;
}

std::expected<DraftRequest, std::string> parse_draft_request(std::string_view body) {
  json parsed;
  try {
    parsed = parse_body(body);
  } catch (const NestedTooDeep&) {
    return std::unexpected("The request body is nested deeper than a draft request.");
  }
  if (parsed.is_discarded()) return std::unexpected("The request body is not valid JSON in UTF-8.");
  if (!parsed.is_object()) return std::unexpected("The request body must be a JSON object.");

  DraftRequest request;
  const auto key = parsed.find("user_gemini_key");
  if (key == parsed.end() || key->is_null() || (key->is_string() && key->get_ref<const std::string&>().empty()))
    return std::unexpected("The Gemini API key (user_gemini_key) is missing.");
  if (!key->is_string()) return std::unexpected("user_gemini_key must be a text.");
  request.api_key = key->get<std::string>();
  if (auto ok = check_api_key(request.api_key); !ok) return std::unexpected(ok.error());

  const auto image = parsed.find("image_base64");
  if (image == parsed.end() || !image->is_string())
    return std::unexpected("image_base64 must be a JPEG data URL (data:image/jpeg;base64,...).");
  auto data = jpeg_base64_of(image->get_ref<const std::string&>());
  if (!data) return std::unexpected(data.error());
  request.image_base64 = std::string(*data);

  auto params = parse_params(parsed);
  if (!params) return std::unexpected(params.error());
  request.params = std::move(*params);
  return request;
}

}  // namespace tovrin::service
