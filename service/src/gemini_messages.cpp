/*
 * Builds the generateContent request for one draft and reads what comes back: the prompt and the
 * response schema both follow the field list from field_names, and the body is split into head,
 * image and tail so the image can be sent from the caller's buffer. Answers are read through
 * BoundedTreeBuilder, so every reader here shares the same value and nesting bounds.
 * read_generate_answer takes the draft object out of the first candidate, and finish_draft reduces
 * it to the fields and limits the parameters ask for. The model list is read page by page, and
 * ModelList merges the pages without repeats.
 */
#include "gemini_messages.hpp"

#include <algorithm>
#include <set>

#include "text.hpp"

namespace tovrin::service {

namespace {

using nlohmann::json;

constexpr std::size_t max_keyword_length = 100;
// The cap for a Google error message, applied by google_error_message after the key is redacted
// and the text is tidied.
constexpr std::size_t max_error_length = 600;

bool has_second_language(const DraftParams& p) { return p.output_language != OutputLanguage::en_only; }

std::string_view second_language_name(const DraftParams& p) {
  // Only called when a second language is wanted, so any value other than en_uk here means en_ru.
  return p.output_language == OutputLanguage::en_uk ? "Ukrainian" : "Russian";
}

std::string_view category_label(std::string_view id) {
  for (const auto& c : draft_categories())
    if (c.id == id) return c.label;
  // An empty view when the id is not a draft category.
  return {};
}

// The fields asked for, in the order the page reads them.
std::vector<std::string> field_names(const DraftParams& p) {
  // The "_ru" names carry the second language, whichever it is. With sync on, en_ru and category
  // "auto", the list is title_en, keywords_en, title_ru, keywords_ru, category.
  std::vector<std::string> names = {"title_en"};
  if (!p.sync_title_desc) names.emplace_back("description_en");
  names.emplace_back("keywords_en");
  if (has_second_language(p)) {
    names.emplace_back("title_ru");
    if (!p.sync_title_desc) names.emplace_back("description_ru");
    names.emplace_back("keywords_ru");
  }
  // A fixed category is not asked for; finish_draft writes it from the parameters instead.
  if (p.category == "auto") names.emplace_back("category");
  return names;
}

std::string text_of(const json& object, const char* key, std::size_t max_units) {
  const auto it = object.find(key);
  // A missing or non-string field gives an empty text, which callers treat as absent.
  if (it == object.end() || !it->is_string()) return {};
  return cut_to_length(tidy_text(it->get_ref<const std::string&>()), max_units);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // Only ASCII letters are folded, so keywords that differ only in the case of other letters both
  // survive the duplicate check.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Gemini sometimes writes several keywords into one entry ("sunset, beach"). The sheet joins
// keywords with ", ", so such an entry would become several keywords there, past the count
// asked for; every piece between commas is therefore a keyword of its own here.
std::vector<std::string> keywords_of(const json& list, std::size_t count) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  // Trace with count 3 and ["sunset, beach", "Beach.", "sky"]: the first entry gives "sunset" and
  // "beach"; "Beach." loses its dot and matches "beach" in lower case, so it is dropped; "sky"
  // fills the third place.
  std::set<std::string> seen;
  for (const auto& item : list) {
    if (!item.is_string()) continue;
    std::string_view rest = item.get_ref<const std::string&>();
    // Stops as soon as count keywords are taken, even partway through an entry.
    while (out.size() < count) {
      const std::size_t comma = rest.find(',');
      std::string keyword = cut_to_length(tidy_text(rest.substr(0, comma)), max_keyword_length);
      while (!keyword.empty() && keyword.back() == '.') keyword.pop_back();
      // Empty pieces, as from "a,,b" or an entry of dots only, are skipped.
      if (!keyword.empty() && seen.insert(ascii_lower(keyword)).second) out.push_back(std::move(keyword));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (out.size() == count) break;
  }
  return out;
}

const json* member(const json& object, const char* key) {
  // Null also for a non-object, so lookups can be chained through values of any type without
  // checking each one first.
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The JSON tree of one answer from Google (or of the draft inside it), built in one pass as the
// parser reports each value. An answer is bounded in bytes, but its tree can cost far more than
// its text: read whole, 8 MiB of `[{},{},...]` take some 260 MiB and a second of CPU, 8 MiB of
// `[[[...]]]` some 300 MiB. The parse stops at the first value past max_answer_values or
// max_answer_nesting, so no answer costs more than a tree of that many values.
class BoundedTreeBuilder {
 public:
  using string_t = json::string_t;

  // The public members are the callbacks json::sax_parse makes; any of them that returns false
  // ends the parse.
  explicit BoundedTreeBuilder(json& root) : root_(root) {}

  bool null() { return put(nullptr) != nullptr; }
  bool boolean(bool b) { return put(b) != nullptr; }
  bool number_integer(json::number_integer_t i) { return put(i) != nullptr; }
  bool number_unsigned(json::number_unsigned_t u) { return put(u) != nullptr; }
  bool number_float(json::number_float_t d, const string_t&) { return put(d) != nullptr; }
  // The parser's buffer is filled anew for the next token: its text can be moved into the tree.
  bool string(string_t& s) { return put(std::move(s)) != nullptr; }
  bool binary(json::binary_t& b) { return put(std::move(b)) != nullptr; }

  bool start_object(std::size_t) { return open(json::value_t::object); }
  bool start_array(std::size_t) { return open(json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // As in a JSON object read whole, a name given twice keeps its last value.
  bool key(string_t& name) {
    // The member is created here and filled by the put or open that the parser reports next.
    // Object members live in map nodes, so member_ stays valid while later members are added.
    member_ = &(*open_.back())[std::move(name)];
    return true;
  }

  // Failing here makes sax_parse return false, and read_answer_json turns that into a discarded
  // value.
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) { return false; }

 private:
  // The value's place in the tree: the root, the next element of the open array or the member
  // just named in the open object; null once the answer holds more values than it may.
  template <class V>
  json* put(V&& v) {
    // Containers count as values too. With a bound of 3, `[1,2,3]` is refused at its third number,
    // the fourth value.
    if (++values_ > max_answer_values) return nullptr;
    if (open_.empty()) {
      root_ = json(std::forward<V>(v));
      return &root_;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      auto& elements = parent.get_ref<json::array_t&>();
      elements.emplace_back(std::forward<V>(v));
      return &elements.back();
    }
    *member_ = json(std::forward<V>(v));
    return member_;
  }

  bool open(json::value_t kind) {
    // open_ holds the containers around this one, so the top-level value opens at depth 1.
    if (open_.size() >= max_answer_nesting) return false;
    // Puts an empty object or array of that kind, counted like any other value.
    json* at = put(kind);
    if (at == nullptr) return false;
    open_.push_back(at);
    return true;
  }

  bool close() {
    // The parser reports an end only after its matching start, so open_ holds at least one
    // container here.
    open_.pop_back();
    return true;
  }

  json& root_;
  // The containers open at this point of the text, outermost first. Only the innermost one
  // grows, so the places of those around it stay where they are.
  std::vector<json*> open_;
  json* member_ = nullptr;
  std::size_t values_ = 0;
};

// The text as a JSON tree, or a discarded value when it is not JSON or passes the bounds.
json read_answer_json(std::string_view text) {
  json root;
  BoundedTreeBuilder builder(root);
  // sax_parse is strict by default, so text after the top-level value fails the parse as well.
  if (!json::sax_parse(text, &builder)) return json(json::value_t::discarded);
  return root;
}

// A model asked for JSON sometimes still wraps it in a Markdown code fence.
std::string_view without_code_fence(std::string_view text) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\r' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  text = trim(text);
  // "```" alone starts and ends with a fence but is shorter than two fences, so it is returned as
  // it is.
  if (!text.starts_with("```") || !text.ends_with("```") || text.size() < 6) return text;
  text.remove_suffix(3);
  const auto newline = text.find('\n');
  // "```{}```" has no info line: only the opening fence is cut. With "```json\n{...}\n```",
  // everything up to the first newline goes.
  if (newline == std::string_view::npos) return trim(text.substr(3));
  return trim(text.substr(newline + 1));
}

}  // namespace

// The prompt names the same fields as field_names and quotes the title and keyword limits from the
// parameters, so the written rules match the schema.
std::string build_prompt(const DraftParams& p) {
  const std::string title_limit = std::to_string(p.max_title_length);
  const std::string count = std::to_string(p.keyword_count);
  std::string prompt =
      "You write the metadata of a stock image that will be offered on Adobe Stock and "
      "Shutterstock. Look at the image and answer with one JSON object that follows the "
      "response schema.\n\nEnglish fields:\n"
      "- title_en: a natural English title of at most " + title_limit +
      " characters that says what the image shows, with the setting or mood where that helps "
      "buyers find it. No brand names, trademarks, names of real people, camera or file terms, "
      "quotation marks or closing full stop.\n";
  if (!p.sync_title_desc)
    prompt += "- description_en: one English sentence of at most " +
              std::to_string(max_description_length) +
              " characters that describes the image in more detail than the title.\n";
  prompt += "- keywords_en: exactly " + count +
            " English keywords, the most relevant first: single words or short phrases in lower "
            "case, no repeats, no brand names or trademarks.\n";
  if (has_second_language(p)) {
    const std::string lang(second_language_name(p));
    prompt += "\n" + lang + " fields: ";
    prompt += p.sync_title_desc ? "title_ru and keywords_ru" : "title_ru, description_ru and keywords_ru";
    prompt += " hold the same texts written in natural " + lang +
              " (not transliterated), with the same limits: title_ru at most " + title_limit +
              " characters, exactly " + count + " keywords in keywords_ru.\n";
  }
  // With sync on, the description fields are neither named above nor in the schema.
  if (p.sync_title_desc)
    prompt += "\nWrite no description: the title also serves as the description.\n";
  // For "auto" the model gets every id with its label. Otherwise the chosen category's label is
  // given as context, and finish_draft writes the category itself.
  if (p.category == "auto") {
    prompt += "\ncategory: the one id from this list that fits the image best: ";
    bool first = true;
    for (const auto& c : draft_categories()) {
      if (!first) prompt += ", ";
      first = false;
      prompt += std::string(c.id) + " (" + std::string(c.label) + ")";
    }
    prompt += ".\n";
  } else {
    prompt += "\nThe image belongs to the category \"" + std::string(category_label(p.category)) +
              "\"; keep the title and keywords consistent with it.\n";
  }
  return prompt;
}

// required and propertyOrdering both take the full field list, so each asked field is required and
// kept in the page's order.
ordered_json build_response_schema(const DraftParams& p) {
  ordered_json properties = ordered_json::object();
  const auto text = [](std::string description) {
    return ordered_json{{"type", "STRING"}, {"description", std::move(description)}};
  };
  const auto list = [&](std::string description) {
    return ordered_json{{"type", "ARRAY"},
                        {"description", std::move(description)},
                        {"items", {{"type", "STRING"}}},
                        {"maxItems", p.keyword_count}};
  };
  // Empty only for en_only, where no "_ru" field is in the list.
  const std::string lang = has_second_language(p) ? std::string(second_language_name(p)) : "";
  for (const auto& name : field_names(p)) {
    if (name == "title_en") properties[name] = text("English title");
    else if (name == "description_en") properties[name] = text("English description");
    else if (name == "keywords_en") properties[name] = list("English keywords");
    else if (name == "title_ru") properties[name] = text(lang + " title");
    else if (name == "description_ru") properties[name] = text(lang + " description");
    else if (name == "keywords_ru") properties[name] = list(lang + " keywords");
    else if (name == "category") {
      ordered_json ids = ordered_json::array();
      // The enum limits the model to the category ids, yet finish_draft still checks the answer
      // with is_draft_category.
      for (const auto& c : draft_categories()) ids.push_back(c.id);
      properties[name] = {{"type", "STRING"}, {"format", "enum"}, {"enum", std::move(ids)}};
    }
  }
  const auto names = field_names(p);
  return ordered_json{{"type", "OBJECT"},
                      {"properties", std::move(properties)},
                      {"required", names},
                      {"propertyOrdering", names}};
}

GenerateBody generate_body_around(const DraftParams& p, std::string_view image_base64) {
  const auto dump = [](const ordered_json& value) {
    // Invalid UTF-8 is replaced instead of throwing, and non-ASCII text is written as it is.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  // Base64 needs no escaping in a JSON string; anything else passed here is escaped whole, and
  // then goes into the head instead.
  const bool plain = std::all_of(image_base64.begin(), image_base64.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
  });
  GenerateBody body;
  body.head = R"({"contents":[{"role":"user","parts":[{"text":)";
  body.head += dump(ordered_json(build_prompt(p)));
  body.head += R"(},{"inline_data":{"mime_type":"image/jpeg","data":)";
  if (plain) {
    body.head += '"';
    // Only a view: the caller's image text must outlive the body and the send that reads it.
    body.image = image_base64;
    body.tail = '"';
  } else {
    // A non-plain image is written whole into the head, escaped, and image stays empty; tail then
    // starts with the closing braces.
    body.head += dump(ordered_json(std::string(image_base64)));
  }
  body.tail += R"(}}]}],"generationConfig":{"responseMimeType":"application/json","responseSchema":)";
  body.tail += dump(build_response_schema(p));
  body.tail += "}}";
  return body;
}

std::string build_generate_body(const DraftParams& p, std::string_view image_base64) {
  const GenerateBody parts = generate_body_around(p, image_base64);
  std::string body;
  // One string for callers that want the body whole, reserved at parts.size() before the three
  // appends.
  body.reserve(parts.size());
  body += parts.head;
  body += parts.image;
  body += parts.tail;
  return body;
}

// Redacts the key from any reason copied out of the answer. Parts marked as thoughts are skipped,
// and the text parts of the first candidate are joined in order.
std::expected<json, std::string> read_generate_answer(std::string_view body, std::string_view key) {
  json answer = read_answer_json(body);
  if (answer.is_discarded() || !answer.is_object())
    return std::unexpected("Gemini's answer could not be read.");
  const json* candidates = member(answer, "candidates");
  if (candidates == nullptr || !candidates->is_array() || candidates->empty()) {
    const json* feedback = member(answer, "promptFeedback");
    const json* reason = feedback ? member(*feedback, "blockReason") : nullptr;
    if (reason != nullptr && reason->is_string())
      return std::unexpected("Gemini refused the image (" + loggable(redact(reason->get<std::string>(), key), 60) + ").");
    // No candidates and no block reason: the answer is readable but empty.
    return std::unexpected("Gemini's answer held no draft.");
  }
  const json& first = (*candidates)[0];
  std::string text;
  const json* content = member(first, "content");
  const json* parts = content ? member(*content, "parts") : nullptr;
  if (parts != nullptr && parts->is_array()) {
    for (const auto& part : *parts) {
      const json* thought = member(part, "thought");
      if (thought != nullptr && thought->is_boolean() && thought->get<bool>()) continue;
      const json* piece = member(part, "text");
      if (piece != nullptr && piece->is_string()) text += piece->get_ref<const std::string&>();
    }
  }
  const json* finish = member(first, "finishReason");
  const std::string reason = finish != nullptr && finish->is_string() ? finish->get<std::string>() : "";
  // A STOP with no text is reported as an empty answer, not as a stop.
  if (text.empty()) {
    if (!reason.empty() && reason != "STOP")
      return std::unexpected("Gemini stopped without a draft (" + loggable(redact(reason, key), 60) + ").");
    return std::unexpected("Gemini's answer held no draft.");
  }
  // The answer's tree is let go before the draft's is built.
  answer = json();
  json draft = read_answer_json(without_code_fence(text));
  if (draft.is_discarded()) {
    // Invalid JSON together with MAX_TOKENS points to a draft cut off by the token limit.
    if (reason == "MAX_TOKENS") return std::unexpected("Gemini's draft was cut short (MAX_TOKENS).");
    return std::unexpected("Gemini's draft was not valid JSON.");
  }
  if (!draft.is_object()) return std::unexpected("Gemini's draft was not a JSON object.");
  return draft;
}

// Fields missing or empty in the model's draft are left out, not sent as empty strings; only a
// draft with neither a title nor English keywords fails.
std::expected<ordered_json, std::string> finish_draft(const json& out, const DraftParams& p) {
  const auto title_units = static_cast<std::size_t>(p.max_title_length);
  const auto count = static_cast<std::size_t>(p.keyword_count);
  if (!out.is_object()) return std::unexpected("Gemini's draft was not a JSON object.");
  ordered_json draft = ordered_json::object();

  std::string title = text_of(out, "title_en", title_units);
  // "title" and "keywords" are taken when the expected names are absent.
  if (title.empty()) title = text_of(out, "title", title_units);
  if (!title.empty()) draft["title_en"] = title;
  if (!p.sync_title_desc) {
    if (auto d = text_of(out, "description_en", max_description_length); !d.empty())
      draft["description_en"] = d;
  }
  // keywords_en counts only when it is an array; otherwise "keywords" is tried, and a missing one
  // gives null and so no keywords.
  auto keywords = keywords_of(out.contains("keywords_en") && out["keywords_en"].is_array()
                                  ? out["keywords_en"]
                                  : out.value("keywords", json()),
                              count);
  if (!keywords.empty()) draft["keywords_en"] = keywords;
  if (title.empty() && keywords.empty())
    return std::unexpected("Gemini's draft held neither a title nor keywords.");

  if (has_second_language(p)) {
    if (auto t = text_of(out, "title_ru", title_units); !t.empty()) draft["title_ru"] = t;
    if (!p.sync_title_desc) {
      if (auto d = text_of(out, "description_ru", max_description_length); !d.empty())
        draft["description_ru"] = d;
    }
    if (auto k = keywords_of(out.value("keywords_ru", json()), count); !k.empty())
      draft["keywords_ru"] = k;
  }

  // A category chosen in the parameters overrides anything the model wrote.
  if (p.category != "auto") {
    draft["category"] = p.category;
  } else if (const auto c = out.find("category"); c != out.end() && c->is_string() &&
                                                  is_draft_category(c->get_ref<const std::string&>())) {
    draft["category"] = c->get<std::string>();
  }
  return draft;
}

std::string google_error_message(int status, std::string_view body, std::string_view key) {
  // A 403 whose body is not JSON, or has no error message, gives "Gemini answered with HTTP status
  // 403."
  const json answer = read_answer_json(body);
  if (!answer.is_discarded()) {
    const json* error = member(answer, "error");
    const json* message = error ? member(*error, "message") : nullptr;
    // Redacted before the cut: a key across the cut would otherwise keep its first half.
    if (message != nullptr && message->is_string() && !message->get_ref<const std::string&>().empty())
      return cut_to_length(tidy_text(redact(message->get<std::string>(), key)), max_error_length);
  }
  return "Gemini answered with HTTP status " + std::to_string(status) + ".";
}

std::expected<ModelPage, std::string> read_model_page(std::string_view body) {
  const json answer = read_answer_json(body);
  if (answer.is_discarded() || !answer.is_object())
    return std::unexpected("Google's model list could not be read.");
  ModelPage page;
  if (const json* models = member(answer, "models"); models != nullptr && models->is_array()) {
    for (const auto& m : *models) {
      const json* name = member(m, "name");
      if (name == nullptr || !name->is_string()) continue;
      std::string id = name->get<std::string>();
      // 7 is the length of "models/", so ids come out without it.
      if (id.starts_with("models/")) id.erase(0, 7);
      if (id.empty()) continue;
      // A model that lists its methods is kept only if generateContent is among them; one that
      // lists none is kept.
      if (const json* methods = member(m, "supportedGenerationMethods");
          methods != nullptr && methods->is_array()) {
        bool generates = false;
        for (const auto& method : *methods)
          if (method.is_string() && method.get_ref<const std::string&>() == "generateContent") generates = true;
        if (!generates) continue;
      }
      const json* display = member(m, "displayName");
      std::string shown = display != nullptr && display->is_string() ? tidy_text(display->get<std::string>()) : "";
      // An empty or missing display name falls back to the id.
      page.models.push_back({id, shown.empty() ? id : shown});
    }
  }
  if (const json* token = member(answer, "nextPageToken"); token != nullptr && token->is_string())
    page.next_page_token = token->get<std::string>();
  return page;
}

ordered_json to_json(const ModelEntry& entry) {
  return ordered_json{{"id", entry.id}, {"display_name", entry.display_name}};
}

void ModelList::add(const ModelPage& page) {
  // The first page to carry an id wins, and the order of first appearance is kept.
  for (const auto& m : page.models)
    if (ids_.insert(m.id).second) entries_.push_back(m);
}

ordered_json ModelList::to_json() const {
  ordered_json out = ordered_json::array();
  for (const auto& m : entries_) out.push_back(tovrin::service::to_json(m));
  return out;
}

}  // namespace tovrin::service
