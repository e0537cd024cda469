#include "draft_request.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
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
// refused as soon as the parser reaches the level: a few MB of '[' would otherwise cost a walk
// of millions of levels for one request.
constexpr int max_body_nesting = 4;

constexpr std::string_view text_missing_key = "The Gemini API key (user_gemini_key) is missing.";
constexpr std::string_view text_not_jpeg_url = "image_base64 must be a JPEG data URL (data:image/jpeg;base64,...).";
constexpr std::string_view text_bad_model = "params.model_preference must be auto or a model id.";

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// One JSON value as the reader below meets it: its kind and, for a scalar, the value itself.
// A container is seen when it opens; what it holds is looked at only where a draft has fields.
struct Value {
  enum class Kind { null, boolean, integer, unsigned_integer, floating, text, object, array };
  Kind kind;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double floating = 0;
  std::string* text = nullptr;  // the parser's own buffer: it may be moved from
};

// Whole-number JSON values only: 30 and 30.0 are taken, 30.5, "30" and true are not; null
// keeps the default.
void take_whole_number(const Value& v, const char* key, int fallback, int low, int high, int& out,
                       std::string& error) {
  error.clear();
  out = fallback;
  if (v.kind == Value::Kind::null) return;
  bool ok = false;
  if (v.kind == Value::Kind::integer && v.integer >= low && v.integer <= high) {
    out = static_cast<int>(v.integer);
    ok = true;
  } else if (v.kind == Value::Kind::unsigned_integer && v.unsigned_integer >= static_cast<std::uint64_t>(low) &&
             v.unsigned_integer <= static_cast<std::uint64_t>(high)) {
    out = static_cast<int>(v.unsigned_integer);
    ok = true;
  } else if (v.kind == Value::Kind::floating && v.floating >= low && v.floating <= high &&
             v.floating == static_cast<double>(static_cast<int>(v.floating))) {
    out = static_cast<int>(v.floating);
    ok = true;
  }
  if (!ok) {
    out = fallback;
    error = std::string("params.") + key + " must be a whole number from " + std::to_string(low) + " to " +
            std::to_string(high) + ".";
  }
}

// Where a body's image stands, when it can be taken from the body itself: the characters
// between the quotes of the last member "image_base64" of the top-level object, when its value
// is a plain string (printable ASCII without escapes, as a data URL is). The parser is then
// shown the body with those characters left out, so that the megabytes of an image go through
// none of its buffers (it keeps two copies of a string as it reads one). The scan follows only
// strings and brackets; whatever it cannot place is left to the parser as it stands.
struct ImageSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

std::optional<ImageSpan> plain_image_span(std::string_view b) {
  const std::size_t n = b.size();
  const auto skip_blanks = [&](std::size_t& k) {
    while (k < n && (b[k] == ' ' || b[k] == '\t' || b[k] == '\n' || b[k] == '\r')) ++k;
  };
  std::size_t i = 0;
  skip_blanks(i);
  if (i >= n || b[i] != '{') return std::nullopt;
  std::optional<ImageSpan> found;
  int depth = 0;
  for (; i < n; ++i) {
    const char c = b[i];
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == '"') {
      const std::size_t start = i + 1;
      std::size_t j = start;
      while (j < n && b[j] != '"') j += b[j] == '\\' ? 2 : 1;
      if (j >= n) return found;
      if (depth == 1 && b.substr(start, j - start) == "image_base64") {
        std::size_t k = j + 1;
        skip_blanks(k);
        if (k < n && b[k] == ':') {
          ++k;
          skip_blanks(k);
          // A later member of the same name is the one that counts, plain or not.
          found.reset();
          if (k < n && b[k] == '"') {
            std::size_t e = k + 1;
            while (e < n && b[e] >= 0x20 && b[e] < 0x7F && b[e] != '"' && b[e] != '\\') ++e;
            if (e < n && b[e] == '"') found = ImageSpan{k + 1, e};
          }
        }
      }
      i = j;
    }
  }
  return found;
}

// The body's characters as the parser is shown them. nlohmann's lexer keeps every character it
// has read since the start of its last string, number or literal (for its error messages), so
// a body with none of those - megabytes of `[[],[],...]`, or of blanks - would be copied whole
// into that buffer, and more than once over while the buffer doubles. The parser is therefore
// shown a text that it reads exactly as it would read the body, with no long stretch between
// two such tokens:
//  - a run of blanks outside strings is shown as one blank (blanks only separate tokens);
//  - after each comma between the items of an array, an item `0,` is shown besides: the array
//    is as valid or as broken as before, and the lexer starts afresh at the number. The reader
//    looks at no item of any array, so the items shown besides change nothing it keeps;
//  - one span of the body may be left out (skipped turns true when the reading passes it).
// Nesting is cut at max_body_nesting, so what is left between two fresh starts is a few
// brackets.
class ParserInput {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // The whole body, or without the span `skip` when `skipped` is given.
  ParserInput(std::string_view body, ImageSpan skip = {}, bool* skipped = nullptr)
      : at_(body.data()), end_(body.data() + body.size()), skipped_(skipped) {
    if (skipped != nullptr) {
      skip_from_ = body.data() + skip.begin;
      skip_to_ = body.data() + skip.end;
    }
  }
  // The end of the same body.
  static ParserInput end_of(std::string_view body) {
    ParserInput e(body);
    e.at_ = e.end_;
    return e;
  }

  reference operator*() const { return shown_ > 0 ? shown_item[shown_ - 1] : *at_; }
  ParserInput& operator++() {
    if (shown_ > 0) {
      shown_ = shown_ == 1 ? 2 : 0;
      return *this;
    }
    const char c = *at_;
    step();
    if (in_string_) {
      if (escaped_) escaped_ = false;
      else if (c == '\\') escaped_ = true;
      else if (c == '"') in_string_ = false;
      return *this;
    }
    switch (c) {
      case '"': in_string_ = true; break;
      case '[':
      case '{':
        if (depth_ < max_tracked) arrays_ = (arrays_ & ~(1ull << depth_)) | (std::uint64_t{c == '['} << depth_);
        ++depth_;
        break;
      case ']':
      case '}':
        if (depth_ > 0) --depth_;
        break;
      case ',':
        if (depth_ > 0 && depth_ <= max_tracked && (arrays_ >> (depth_ - 1) & 1)) shown_ = 1;
        break;
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) step();
        break;
      default: break;
    }
    return *this;
  }
  ParserInput operator++(int) {
    auto before = *this;
    ++*this;
    return before;
  }
  bool operator==(const ParserInput& other) const { return at_ == other.at_ && shown_ == other.shown_; }
  bool operator!=(const ParserInput& other) const { return !(*this == other); }

 private:
  static constexpr char shown_item[] = "0,";
  static constexpr std::size_t max_tracked = 64;  // levels whose kind is known (far past max_body_nesting)

  void step() {
    if (++at_ == skip_from_) {
      at_ = skip_to_;
      *skipped_ = true;
    }
  }

  const char* at_;
  const char* end_;
  const char* skip_from_ = nullptr;
  const char* skip_to_ = nullptr;
  bool* skipped_;
  int shown_ = 0;  // 1 or 2: showing that character of shown_item, at_ already past the comma
  bool in_string_ = false;
  bool escaped_ = false;
  std::size_t depth_ = 0;
  std::uint64_t arrays_ = 0;  // bit d: the container d levels deep is an array
};

// The draft request read as nlohmann's parser reports it, one event at a time, into what the
// service keeps of it: the key and the image (moved out of the parser's buffer) and each
// parameter's value or error. Nothing else of the body is kept, so neither its size nor its
// shape can make the reading cost more than one pass. As in a JSON object read whole, a name
// given twice takes its last value.
class DraftBodyReader {
 public:
  using string_t = nlohmann::json::string_t;

  bool null() { return take({Value::Kind::null}); }
  bool boolean(bool b) { return take({Value::Kind::boolean, b}); }
  bool number_integer(std::int64_t i) { return take({Value::Kind::integer, false, i}); }
  bool number_unsigned(std::uint64_t u) { return take({Value::Kind::unsigned_integer, false, 0, u}); }
  bool number_float(double d, const string_t&) { return take({Value::Kind::floating, false, 0, 0, d}); }
  bool string(string_t& s) {
    if (skipped_ != nullptr && *skipped_ && !span_met_) {
      // The value whose characters the parser was not shown: the image, taken from the body.
      span_met_ = true;
      if (depth_ != 1 || field_ != Field::image) {
        span_misplaced_ = true;
        return false;
      }
      take_image(std::string_view(body_).substr(span_.begin, span_.end - span_.begin), nullptr);
      return true;
    }
    return take({Value::Kind::text, false, 0, 0, 0, &s});
  }

  // The body the parser reads, and the characters of it the parser is shown as an empty string
  // (skipped turns true once it has passed them).
  void read_image_from(std::string_view body, ImageSpan span, const bool* skipped) {
    body_ = body;
    span_ = span;
    skipped_ = skipped;
  }
  bool span_misplaced() const { return span_misplaced_; }
  // True when the image that counts is the span of the body: take_body_image then gives it.
  bool image_in_body() const { return image_in_body_ && image_error_.empty(); }
  void take_body_image(std::string body) {
    // The characters around the image go in place: the body's buffer becomes the image.
    body.erase(span_.end);
    body.erase(0, span_.begin + jpeg_data_url_prefix.size());
    image_ = std::move(body);
  }
  bool binary(nlohmann::json::binary_t&) { return true; }

  bool start_object(std::size_t) { return open(Value::Kind::object); }
  bool start_array(std::size_t) { return open(Value::Kind::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    if (depth_ == 1) {
      field_ = name == "user_gemini_key" ? Field::key
               : name == "image_base64"  ? Field::image
               : name == "params"        ? Field::params
                                         : Field::other;
    } else if (depth_ == 2 && params_open_) {
      param_ = Param::other;
      for (std::size_t i = 0; i < param_names.size(); ++i)
        if (name == param_names[i]) param_ = static_cast<Param>(i);
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) {
    if (!nested_too_deep_) not_json_ = true;
    return false;
  }

  std::expected<DraftRequest, std::string> result() && {
    if (nested_too_deep_) return std::unexpected("The request body is nested deeper than a draft request.");
    if (not_json_) return std::unexpected("The request body is not valid JSON in UTF-8.");
    if (!root_is_object_) return std::unexpected("The request body must be a JSON object.");
    if (!key_error_.empty()) return std::unexpected(std::move(key_error_));
    if (!image_error_.empty()) return std::unexpected(std::move(image_error_));
    if (!params_error_.empty()) return std::unexpected(std::move(params_error_));
    for (auto& error : param_errors_)
      if (!error.empty()) return std::unexpected(std::move(error));
    return DraftRequest{std::move(key_), std::move(image_), std::move(params_)};
  }

 private:
  enum class Field { other, key, image, params };
  // In the order their errors are reported.
  enum class Param { keyword_count, max_title_length, output_language, category, model_preference, sync, other };
  static constexpr std::array<std::string_view, 6> param_names = {
      "keyword_count", "max_title_length", "output_language", "category", "model_preference", "syncTitleDesc"};

  bool open(Value::Kind kind) {
    // depth_ counts the containers around this one, so the top-level value opens at 0.
    if (depth_ >= max_body_nesting) {
      nested_too_deep_ = true;
      return false;
    }
    take({kind});
    if (depth_ == 1) params_open_ = field_ == Field::params && kind == Value::Kind::object;
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 1) params_open_ = false;
    return true;
  }

  bool take(const Value& v) {
    if (depth_ == 0) root_is_object_ = v.kind == Value::Kind::object;
    else if (depth_ == 1) take_field(v);
    else if (depth_ == 2 && params_open_) take_param(v);
    return true;
  }

  void take_field(const Value& v) {
    switch (field_) {
      case Field::other: return;
      case Field::key:
        key_.clear();
        key_error_.clear();
        if (v.kind == Value::Kind::null) {
          key_error_ = text_missing_key;
        } else if (v.kind != Value::Kind::text) {
          key_error_ = "user_gemini_key must be a text.";
        } else if (auto ok = check_api_key(*v.text); !ok) {
          key_error_ = ok.error();
        } else {
          key_ = std::move(*v.text);
        }
        return;
      case Field::image:
        if (v.kind != Value::Kind::text) {
          image_.clear();
          image_in_body_ = false;
          image_error_ = text_not_jpeg_url;
          return;
        }
        take_image(*v.text, v.text);
        return;
      case Field::params:
        params_ = DraftParams{};
        params_error_.clear();
        for (auto& error : param_errors_) error.clear();
        if (v.kind != Value::Kind::null && v.kind != Value::Kind::object) params_error_ = "params must be a JSON object.";
        return;
    }
  }

  // The image's data URL: checked, then kept (moved out of the parser's buffer when it is
  // there, else left in the body until the parse is over).
  void take_image(std::string_view url, std::string* parsed) {
    image_.clear();
    image_error_.clear();
    image_in_body_ = parsed == nullptr;
    if (auto data = jpeg_base64_of(url); !data) {
      image_error_ = data.error();
    } else if (parsed != nullptr) {
      // The data URL's prefix goes in place; the base64 text itself is never copied.
      parsed->erase(0, jpeg_data_url_prefix.size());
      image_ = std::move(*parsed);
    }
  }

  void take_param(const Value& v) {
    if (param_ == Param::other) return;
    std::string& error = param_errors_[static_cast<std::size_t>(param_)];
    const DraftParams defaults;
    error.clear();
    const bool null = v.kind == Value::Kind::null;
    const bool text = v.kind == Value::Kind::text;
    switch (param_) {
      case Param::keyword_count:
        return take_whole_number(v, "keyword_count", defaults.keyword_count, min_keyword_count, max_keyword_count,
                                 params_.keyword_count, error);
      case Param::max_title_length:
        return take_whole_number(v, "max_title_length", defaults.max_title_length, min_title_length,
                                 max_title_length, params_.max_title_length, error);
      case Param::output_language:
        params_.output_language = defaults.output_language;
        if (null) return;
        if (text && *v.text == "EN_ONLY") params_.output_language = OutputLanguage::en_only;
        else if (text && *v.text == "EN_RU") params_.output_language = OutputLanguage::en_ru;
        else if (text && *v.text == "EN_UK") params_.output_language = OutputLanguage::en_uk;
        else error = "params.output_language must be EN_ONLY, EN_RU or EN_UK.";
        return;
      case Param::category:
        // A group can hold a category that an earlier draft brought and the editor does not
        // list; such a value means "choose one", and never reaches the prompt as free text.
        params_.category = defaults.category;
        if (text && is_draft_category(*v.text)) params_.category = std::move(*v.text);
        else if (!null && !text) error = "params.category must be a text.";
        return;
      case Param::model_preference:
        params_.model_preference = defaults.model_preference;
        if (null || (text && (v.text->empty() || *v.text == "auto"))) return;
        if (!text) {
          error = text_bad_model;
        } else if (auto id = model_id_of(*v.text); !id) {
          error = id.error();
        } else {
          params_.model_preference = std::move(*id);
        }
        return;
      case Param::sync:
        params_.sync_title_desc = v.kind == Value::Kind::boolean ? v.boolean : defaults.sync_title_desc;
        if (!null && v.kind != Value::Kind::boolean) error = "params.syncTitleDesc must be true or false.";
        return;
      case Param::other: return;
    }
  }

  int depth_ = 0;
  bool nested_too_deep_ = false;
  bool not_json_ = false;
  bool root_is_object_ = false;
  bool params_open_ = false;  // inside the object that is the body's params
  Field field_ = Field::other;
  Param param_ = Param::other;

  std::string key_;
  std::string key_error_{text_missing_key};
  std::string image_;
  std::string image_error_{text_not_jpeg_url};
  DraftParams params_;
  std::string params_error_;
  std::array<std::string, 6> param_errors_;

  std::string_view body_;
  ImageSpan span_;
  const bool* skipped_ = nullptr;
  bool span_met_ = false;
  bool span_misplaced_ = false;
  bool image_in_body_ = false;
};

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

std::expected<DraftRequest, std::string> parse_draft_request(std::string body) {
  if (const auto span = plain_image_span(body)) {
    DraftBodyReader reader;
    bool skipped = false;
    reader.read_image_from(body, *span, &skipped);
    nlohmann::json::sax_parse(ParserInput(body, *span, &skipped), ParserInput::end_of(body), &reader);
    if (!reader.span_misplaced()) {
      if (reader.image_in_body()) reader.take_body_image(std::move(body));
      return std::move(reader).result();
    }
    // The scan placed the image where the parser found something else: read the body as it is.
  }
  DraftBodyReader reader;
  nlohmann::json::sax_parse(ParserInput(body), ParserInput::end_of(body), &reader);
  // What the reader kept was moved out of the parser; the body itself is no longer needed.
  std::string().swap(body);
  return std::move(reader).result();
}

}  // namespace tovrin::service
