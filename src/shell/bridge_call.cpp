/*
 * Makes the page's call text readable and then reads it. parse_bridge_call first turns invalid
 * UTF-8 bytes into U+FFFD, then replace_lone_surrogate_escapes rewrites each unpaired surrogate
 * escape, and only then is the JSON parsed, so one bad character cannot make the whole call
 * malformed.
 */
#include "shell/bridge_call.hpp"

#include <cstdint>

#include "platform/unicode_text.hpp"

namespace tovrin {
namespace {

// The code unit of the \u escape whose backslash is at `at`, or none.
std::optional<std::uint16_t> escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  std::uint16_t unit = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const char c = text[k];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    unit = static_cast<std::uint16_t>(unit << 4 | digit);
  }
  return unit;
}

bool is_high_surrogate(std::uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(std::uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string replace_lone_surrogate_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // Each unescaped quote toggles the string state. An escaped quote is consumed together with
    // its backslash below, so it never toggles the state.
    if (c == '"') in_string = !in_string;
    if (!in_string || c != '\\' || i + 1 >= text.size()) {
      out += c;
      ++i;
      continue;
    }
    const auto unit = escaped_unit(text, i);
    if (!unit || !(is_high_surrogate(*unit) || is_low_surrogate(*unit))) {
      out.append(text.substr(i, 2));  // any other escape, kept whole so its second character is not read again
      i += 2;
      continue;
    }
    const auto next = escaped_unit(text, i + 6);
    if (is_high_surrogate(*unit) && next && is_low_surrogate(*next)) {
      out.append(text.substr(i, 12));
      i += 12;
      continue;
    }
    out += "\\ufffd";
    i += 6;
  }
  return out;
}

std::optional<BridgeCall> parse_bridge_call(std::string_view text) {
  // Parsing without exceptions gives a discarded value for bad JSON; that value is not an object,
  // so the result is none.
  nlohmann::json call =
      nlohmann::json::parse(replace_lone_surrogate_escapes(text::lossy_utf8(text)), nullptr, false);
  if (!call.is_object()) return std::nullopt;
  const auto name = call.find("name");
  if (name == call.end() || !name->is_string()) return std::nullopt;
  BridgeCall parsed{name->get<std::string>(), nullptr};
  // Absent args stay null, while present args of any JSON type are moved in as they are.
  if (const auto args = call.find("args"); args != call.end()) parsed.args = std::move(*args);
  return parsed;
}

}  // namespace tovrin
