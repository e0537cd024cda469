#pragma once
// Writing JSON text: straight into one buffer, member by member, so a record's members keep
// their order and nothing is built in between (a listing of 50,000 records is written in a
// tenth of the time a document tree takes). Each record type has a `write_json` beside it;
// texts handed in are UTF-8, as the bodies make every name and file content lossy first.
// The text written is ASCII: every other character is a \u escape. A web engine keeps such a
// text at one byte a character, where a single Cyrillic keyword would make it widen the whole
// answer to two bytes a character.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::platform {

class JsonWriter {
 public:
  JsonWriter& begin_object() { return open('{'); }
  JsonWriter& end_object() { return close('}'); }
  JsonWriter& begin_array() { return open('['); }
  JsonWriter& end_array() { return close(']'); }
  // The next member's name; its value follows.
  JsonWriter& key(std::string_view name);

  JsonWriter& string(std::string_view utf8);
  JsonWriter& boolean(bool value);
  JsonWriter& integer(long long value);
  JsonWriter& null();

  // The text written so far, handed over.
  std::string take() { return std::move(out_); }

 private:
  JsonWriter& open(char bracket);
  JsonWriter& close(char bracket);
  void separate();  // a comma before every element but a container's first, and none after a key
  void write_unit(char32_t unit);
  // Writes the character `rest` begins with; answers the bytes it took (an invalid one: 1, U+FFFD).
  std::size_t write_escaped_character(std::string_view rest);

  std::string out_;
  bool first_ = true;
};

inline void write_json(JsonWriter& json, std::string_view text) { json.string(text); }
inline void write_json(JsonWriter& json, const std::string& text) { json.string(text); }
inline void write_json(JsonWriter& json, const char* text) { json.string(text); }
inline void write_json(JsonWriter& json, bool value) { json.boolean(value); }
inline void write_json(JsonWriter& json, int value) { json.integer(value); }

// Absent is null.
template <class Value>
void write_json(JsonWriter& json, const std::optional<Value>& value) {
  if (value) {
    write_json(json, *value);
  } else {
    json.null();
  }
}

template <class Element>
void write_json(JsonWriter& json, const std::vector<Element>& elements) {
  json.begin_array();
  for (const Element& element : elements) write_json(json, element);
  json.end_array();
}

// A member: its name, then its value.
template <class Value>
JsonWriter& member(JsonWriter& json, std::string_view name, const Value& value) {
  json.key(name);
  write_json(json, value);
  return json;
}

// The JSON text of one value.
template <class Value>
std::string to_json_text(const Value& value) {
  JsonWriter json;
  write_json(json, value);
  return json.take();
}

}  // namespace tovrin::platform
