#include "draft_request.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
  std::string_view text;
  std::string* parsed = nullptr;  // the parser's own buffer holding text: it may be moved from
  bool in_body = false;           // a long text: where it stands in the body, still escaped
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

// Texts and numbers longer than this are never read by the JSON parser itself: its lexer keeps
// each token it reads twice over (the token as written, for its error messages, and its value),
// so an image of megabytes would cost two more copies there, and more while those buffers
// double. ParserInput below checks such a token itself and shows the parser a short token that
// reads the same. No field of a draft but the image takes a text anywhere near this long.
constexpr std::size_t max_read_token = 4096;
// A long text is judged by its escaped characters (six at most stand for one byte): every check
// but the image's refuses it as it would refuse the text itself.
static_assert(max_read_token / 6 > max_api_key_length && max_read_token / 6 > max_model_id_length + 7);

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the four hex digits at s, or -1.
int code_unit(const char* s) {
  int unit = 0;
  for (int i = 0; i < 4; ++i) {
    const int v = hex_value(s[i]);
    if (v < 0) return -1;
    unit = unit << 4 | v;
  }
  return unit;
}

// Whether the characters between a string's quotes (the closing quote is the first '"' that
// no backslash escapes) are a JSON string as nlohmann's lexer takes one: no control
// character, only the escapes JSON has, surrogates in pairs, well-formed UTF-8.
bool is_json_text(std::string_view s) {
  const auto byte = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  const auto continuation = [&](std::size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
    return byte(i) >= low && byte(i) <= high;
  };
  for (std::size_t i = 0; i < s.size();) {
    const unsigned c = byte(i);
    if (c < 0x20) return false;
    if (c == '\\') {
      const char e = i + 1 < s.size() ? s[i + 1] : '\0';
      if (e != 'u') {
        if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos || e == '\0') return false;
        i += 2;
        continue;
      }
      const int first = i + 6 <= s.size() ? code_unit(s.data() + i + 2) : -1;
      if (first < 0 || (first >= 0xDC00 && first <= 0xDFFF)) return false;
      i += 6;
      if (first >= 0xD800 && first <= 0xDBFF) {
        const int second = i + 6 <= s.size() && s[i] == '\\' && s[i + 1] == 'u' ? code_unit(s.data() + i + 2) : -1;
        if (second < 0xDC00 || second > 0xDFFF) return false;
        i += 6;
      }
      continue;
    }
    if (c < 0x80) {
      ++i;
    } else if (c >= 0xC2 && c <= 0xDF) {
      if (!continuation(i + 1)) return false;
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      const unsigned low = c == 0xE0 ? 0xA0 : 0x80;
      const unsigned high = c == 0xED ? 0x9F : 0xBF;
      if (!continuation(i + 1, low, high) || !continuation(i + 2)) return false;
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      const unsigned low = c == 0xF0 ? 0x90 : 0x80;
      const unsigned high = c == 0xF4 ? 0x8F : 0xBF;
      if (!continuation(i + 1, low, high) || !continuation(i + 2) || !continuation(i + 3)) return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

// A JSON text checked by is_json_text, its escapes resolved where it stands (the result is
// never longer); answers the new length.
std::size_t unescape_in_place(char* s, std::size_t n) {
  std::size_t w = 0;
  for (std::size_t i = 0; i < n;) {
    if (s[i] != '\\') {
      s[w++] = s[i++];
      continue;
    }
    const char e = s[i + 1];
    if (e != 'u') {
      static constexpr std::string_view from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
      s[w++] = to[from.find(e)];
      i += 2;
      continue;
    }
    auto point = static_cast<std::uint32_t>(code_unit(s + i + 2));
    i += 6;
    if (point >= 0xD800 && point <= 0xDBFF) {
      point = 0x10000 + ((point - 0xD800) << 10) + (static_cast<std::uint32_t>(code_unit(s + i + 2)) - 0xDC00);
      i += 6;
    }
    if (point < 0x80) {
      s[w++] = static_cast<char>(point);
    } else if (point < 0x800) {
      s[w++] = static_cast<char>(0xC0 | point >> 6);
      s[w++] = static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
      s[w++] = static_cast<char>(0xE0 | point >> 12);
      s[w++] = static_cast<char>(0x80 | (point >> 6 & 0x3F));
      s[w++] = static_cast<char>(0x80 | (point & 0x3F));
    } else {
      s[w++] = static_cast<char>(0xF0 | point >> 18);
      s[w++] = static_cast<char>(0x80 | (point >> 12 & 0x3F));
      s[w++] = static_cast<char>(0x80 | (point >> 6 & 0x3F));
      s[w++] = static_cast<char>(0x80 | (point & 0x3F));
    }
  }
  return w;
}

// Where the JSON number that starts at `at` ends, as nlohmann's lexer reads it (the longest
// run that fits the grammar), and whether that run is a whole number token.
const char* number_end(const char* at, const char* end, bool& complete) {
  const auto digit = [&](const char* p) { return p < end && *p >= '0' && *p <= '9'; };
  const char* p = at;
  complete = false;
  if (p < end && *p == '-') ++p;
  if (!digit(p)) return p;
  if (*p == '0') {
    ++p;
  } else {
    while (digit(p)) ++p;
  }
  if (p < end && *p == '.') {
    ++p;
    if (!digit(p)) return p;
    while (digit(p)) ++p;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (!digit(p)) return p;
    while (digit(p)) ++p;
  }
  complete = true;
  return p;
}

// Where a text longer than max_read_token stands in the body: the reader is told of one right
// after the parser has read the "" shown in its place, before the parser reads on.
struct LongText {
  bool pending = false;
  std::size_t begin = 0;  // the characters between its quotes, still escaped
  std::size_t end = 0;
};

// The body's characters as the parser is shown them: a text that it reads exactly as it
// would read the body, with no token and no stretch between two tokens that its lexer would
// keep a long copy of:
//  - a text longer than max_read_token is shown as "" when it is well-formed (where it stands
//    is told through LongText) and as a broken string when not;
//  - a number longer than that is shown as a short number of the same value (or as the
//    overflow or the broken number it is);
//  - a run of blanks outside strings is shown as one blank (blanks only separate tokens);
//  - after each comma between the items of an array, an item `0,` is shown besides: the array
//    is as valid or as broken as before, and the lexer starts afresh at the number (it keeps
//    every character since the start of its last text, number or literal). The reader looks
//    at no item of any array, so the items shown besides change nothing it keeps.
// Nesting is cut at max_body_nesting, so what is left between two fresh starts is a few
// brackets. The state below follows the characters as shown, which is what the parser reads.
class ParserInput {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  ParserInput(std::string& body, LongText* long_text)
      : base_(body.data()), at_(body.data()), end_(body.data() + body.size()), long_text_(long_text) {
    settle(false);
  }
  // The end of the same body.
  static ParserInput end_of(std::string& body) {
    ParserInput e(body.data() + body.size());
    return e;
  }

  reference operator*() const { return shown_at_ < shown_size_ ? shown_[shown_at_] : *at_; }
  ParserInput& operator++() {
    const bool was_shown = shown_at_ < shown_size_;
    const char c = **this;
    if (was_shown) ++shown_at_;
    else ++at_;
    follow(c);
    if (was_shown) {
      if (shown_at_ < shown_size_) return *this;
      if (long_shown_) {
        // The parser has read the "" shown for a long text and reports it before reading on.
        long_shown_ = false;
        long_text_->pending = true;
        long_text_->begin = static_cast<std::size_t>(long_begin_ - base_);
        long_text_->end = static_cast<std::size_t>(long_end_ - base_);
      }
    } else if (!in_string_ && c == ',' && depth_ > 0 && depth_ <= max_tracked && (arrays_ >> (depth_ - 1) & 1)) {
      show("0,");
      return *this;
    }
    if (!in_string_) settle(!was_shown && is_blank(c));
    return *this;
  }
  ParserInput operator++(int) {
    auto before = *this;
    ++*this;
    return before;
  }
  bool operator==(const ParserInput& other) const {
    return at_ == other.at_ && shown_size_ - shown_at_ == other.shown_size_ - other.shown_at_;
  }
  bool operator!=(const ParserInput& other) const { return !(*this == other); }

 private:
  static constexpr std::size_t max_tracked = 64;  // levels whose kind is known (far past max_body_nesting)

  explicit ParserInput(char* end) : base_(end), at_(end), end_(end) {}

  void show(std::string_view text) {
    std::copy(text.begin(), text.end(), shown_);
    shown_size_ = static_cast<unsigned char>(text.size());
    shown_at_ = 0;
  }

  // The shown character c as the parser reads it: in a string or not, and the brackets open.
  void follow(char c) {
    if (in_string_) {
      if (escaped_) escaped_ = false;
      else if (c == '\\') escaped_ = true;
      else if (c == '"') in_string_ = false;
      return;
    }
    if (c == '"') {
      in_string_ = true;
    } else if (c == '[' || c == '{') {
      if (depth_ < max_tracked) arrays_ = (arrays_ & ~(1ull << depth_)) | (std::uint64_t{c == '['} << depth_);
      ++depth_;
    } else if ((c == ']' || c == '}') && depth_ > 0) {
      --depth_;
    }
  }

  // At the body's next character outside strings: past the rest of a run of blanks, then, where
  // a long text or number starts, what is shown in its place.
  void settle(bool after_blank) {
    if (after_blank)
      while (at_ != end_ && is_blank(*at_)) ++at_;
    if (at_ == end_ || at_ < number_end_) return;
    if (*at_ == '"') {
      const auto rest = static_cast<std::size_t>(end_ - at_);
      std::size_t j = 1;
      while (j < rest && at_[j] != '"') j += at_[j] == '\\' ? 2 : 1;
      if (j >= rest) {
        // No closing quote: broken however long it is.
        if (rest > max_read_token) {
          show("\"\x01");
          at_ = end_;
        }
        return;
      }
      char* const close = at_ + j;
      if (j - 1 <= max_read_token) return;
      if (is_json_text(std::string_view(at_ + 1, static_cast<std::size_t>(close - at_ - 1)))) {
        show("\"\"");
        long_shown_ = true;
        long_begin_ = at_ + 1;
        long_end_ = close;
      } else {
        // A control character is refused wherever it stands in a string.
        show("\"\x01");
      }
      at_ = close + 1;
      return;
    }
    if (*at_ == '-' || (*at_ >= '0' && *at_ <= '9')) {
      bool complete = false;
      number_end_ = at_ + (number_end(at_, end_, complete) - at_);
      if (static_cast<std::size_t>(number_end_ - at_) <= max_read_token) return;
      if (!complete) {
        // Broken where a digit was due, and never a digit there: a lone '-' breaks the same way.
        show("-");
      } else {
        // The value as the lexer would have read it (it too reads numbers with strtod, the
        // number's end made the end of the text for the call), written back to the digit.
        char* const stop = number_end_;
        const char kept = stop == end_ ? '\0' : *stop;
        if (stop != end_) *stop = '\0';
        const double value = std::strtod(at_, nullptr);
        if (stop != end_) *stop = kept;
        char text[sizeof shown_];
        if (std::isfinite(value)) std::snprintf(text, sizeof text, "%.17e", value);
        else std::snprintf(text, sizeof text, "%s", value < 0 ? "-1e999" : "1e999");
        show(text);
      }
      at_ = number_end_;
    }
  }

  char* base_;
  char* at_;
  char* end_;
  LongText* long_text_ = nullptr;
  char shown_[32] = {};  // shown before the body goes on at at_
  unsigned char shown_size_ = 0;
  unsigned char shown_at_ = 0;
  bool long_shown_ = false;  // what is shown stands for the long text below
  const char* long_begin_ = nullptr;
  const char* long_end_ = nullptr;
  char* number_end_ = nullptr;  // the end of the number being read: no token starts before it
  bool in_string_ = false;
  bool escaped_ = false;
  std::size_t depth_ = 0;
  std::uint64_t arrays_ = 0;  // bit d: the container d levels deep is an array
};

// The draft request read as nlohmann's parser reports it, one event at a time, into what the
// service keeps of it: the key, the image and each parameter's value or error. Nothing else of
// the body is kept, so neither its size nor its shape can make the reading cost more than one
// pass. As in a JSON object read whole, a name given twice takes its last value. An image too
// long for the parser is taken from the body itself: its escapes (if any) resolved where it
// stands, and the body's buffer made the image when the parse is over.
class DraftBodyReader {
 public:
  using string_t = nlohmann::json::string_t;

  DraftBodyReader(std::string& body, LongText* long_text) : body_(body), long_text_(long_text) {}

  bool null() { return take({Value::Kind::null}); }
  bool boolean(bool b) { return take({Value::Kind::boolean, b}); }
  bool number_integer(std::int64_t i) { return take({Value::Kind::integer, false, i}); }
  bool number_unsigned(std::uint64_t u) { return take({Value::Kind::unsigned_integer, false, 0, u}); }
  bool number_float(double d, const string_t&) { return take({Value::Kind::floating, false, 0, 0, d}); }
  bool string(string_t& s) {
    Value v{Value::Kind::text};
    if (long_text_->pending) {
      long_text_->pending = false;
      v.text = std::string_view(body_).substr(long_text_->begin, long_text_->end - long_text_->begin);
      v.in_body = true;
    } else {
      v.text = s;
      v.parsed = &s;
    }
    return take(v);
  }
  bool binary(nlohmann::json::binary_t&) { return true; }

  bool start_object(std::size_t) { return open(Value::Kind::object); }
  bool start_array(std::size_t) { return open(Value::Kind::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    // A long name is shown as "" and, like "", names no field.
    long_text_->pending = false;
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

  // True when the image that counts stands in the body: take_body_image then gives it.
  bool image_in_body() const { return image_in_body_ && image_error_.empty(); }
  void take_body_image(std::string body) {
    // The characters around the image go in place: the body's buffer becomes the image.
    body.erase(image_end_);
    body.erase(0, image_begin_);
    image_ = std::move(body);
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
        } else if (auto ok = check_api_key(v.text); !ok) {
          // A long text is judged by its escaped characters: too long either way.
          key_error_ = ok.error();
        } else {
          key_ = v.parsed != nullptr ? std::move(*v.parsed) : std::string(v.text);
        }
        return;
      case Field::image:
        image_.clear();
        image_in_body_ = false;
        if (v.kind != Value::Kind::text) {
          image_error_ = text_not_jpeg_url;
          return;
        }
        take_image(v);
        return;
      case Field::params:
        params_ = DraftParams{};
        params_error_.clear();
        for (auto& error : param_errors_) error.clear();
        if (v.kind != Value::Kind::null && v.kind != Value::Kind::object) params_error_ = "params must be a JSON object.";
        return;
    }
  }

  // The image's data URL: checked, then kept (moved out of the parser's buffer, or left where
  // it stands in the body until the parse is over).
  void take_image(const Value& v) {
    image_error_.clear();
    std::string_view url = v.text;
    if (v.in_body) {
      const std::size_t begin = static_cast<std::size_t>(url.data() - body_.data());
      std::size_t length = url.size();
      if (url.find('\\') != std::string_view::npos) length = unescape_in_place(body_.data() + begin, length);
      url = std::string_view(body_).substr(begin, length);
    }
    if (auto data = jpeg_base64_of(url); !data) {
      image_error_ = data.error();
    } else if (v.in_body) {
      image_in_body_ = true;
      image_begin_ = static_cast<std::size_t>(data->data() - body_.data());
      image_end_ = image_begin_ + data->size();
    } else {
      // The data URL's prefix goes in place; the base64 text itself is never copied.
      v.parsed->erase(0, jpeg_data_url_prefix.size());
      image_ = std::move(*v.parsed);
    }
  }

  // A long text reaches no parameter's value: every check below refuses it (or, for the
  // category, passes over it) on its escaped characters as it would on the text itself.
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
        if (text && v.text == "EN_ONLY") params_.output_language = OutputLanguage::en_only;
        else if (text && v.text == "EN_RU") params_.output_language = OutputLanguage::en_ru;
        else if (text && v.text == "EN_UK") params_.output_language = OutputLanguage::en_uk;
        else error = "params.output_language must be EN_ONLY, EN_RU or EN_UK.";
        return;
      case Param::category:
        // A group can hold a category that an earlier draft brought and the editor does not
        // list; such a value means "choose one", and never reaches the prompt as free text.
        params_.category = defaults.category;
        if (text && is_draft_category(v.text)) params_.category = std::string(v.text);
        else if (!null && !text) error = "params.category must be a text.";
        return;
      case Param::model_preference:
        params_.model_preference = defaults.model_preference;
        if (null || (text && (v.text.empty() || v.text == "auto"))) return;
        if (!text) {
          error = text_bad_model;
        } else if (auto id = model_id_of(v.text); !id) {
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

  std::string& body_;
  LongText* long_text_;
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
  bool image_in_body_ = false;
  std::size_t image_begin_ = 0;  // of the base64 data in the body
  std::size_t image_end_ = 0;
  DraftParams params_;
  std::string params_error_;
  std::array<std::string, 6> param_errors_;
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
  LongText long_text;
  DraftBodyReader reader(body, &long_text);
  nlohmann::json::sax_parse(ParserInput(body, &long_text), ParserInput::end_of(body), &reader);
  if (reader.image_in_body()) reader.take_body_image(std::move(body));
  return std::move(reader).result();
}

}  // namespace tovrin::service
