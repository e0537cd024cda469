#pragma once
// JSON text for the catalogue's records, written member by member so that the members keep
// their documented order. Every text handed in is valid UTF-8 already (names and file contents
// are made lossy first); only the characters JSON requires are escaped.

#include <optional>
#include <string>
#include <string_view>

namespace tovrin::commands {

inline void append_json_string(std::string& out, std::string_view utf8) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += '"';
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += HEX[c >> 4];
          out += HEX[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

inline void append_json_string_or_null(std::string& out, const std::optional<std::string>& utf8) {
  if (utf8) {
    append_json_string(out, *utf8);
  } else {
    out += "null";
  }
}

}  // namespace tovrin::commands
