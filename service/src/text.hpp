#pragma once
// Small text helpers shared by the request checks, the draft clean-up and the logs. Every text
// handled here is UTF-8 that has already passed a JSON parser, unless a function says otherwise.

#include <cstddef>
#include <string>
#include <string_view>

namespace tovrin::service {

// Length as the page counts it: UTF-16 code units (a character outside the BMP counts twice).
std::size_t utf16_length(std::string_view utf8);

// Runs of white space become one blank; white space at both ends goes. Control characters
// (C0, DEL and C1; NEL counts as white space) and the invisible marks that change the order in
// which text is shown (the bidirectional embeddings, overrides and isolates U+202A-U+202E and
// U+2066-U+2069, and the marks U+200E, U+200F and U+061C) are removed: such a text ends up in
// a file's metadata and in every program that later shows it.
std::string tidy_text(std::string_view text);

// At most max_units UTF-16 units, cut on a character boundary and, when a blank lies in the
// second half of the kept text, at the last blank (so no word is cut in two).
std::string cut_to_length(std::string_view text, std::size_t max_units);

// Every occurrence of secret replaced by "[redacted]"; an empty secret changes nothing.
std::string redact(std::string text, std::string_view secret);

// A text fit for one log line: bytes outside printable ASCII become '?', at most max_bytes kept.
std::string loggable(std::string_view text, std::size_t max_bytes = 200);

// Percent-encoding of everything but the unreserved characters of RFC 3986.
std::string percent_encode(std::string_view text);

bool is_ascii_digits(std::string_view text);

}  // namespace tovrin::service
