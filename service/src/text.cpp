/*
 * Cleans and measures UTF-8 text: its length in UTF-16 units, white space folded with control and
 * direction marks dropped, a cut that tries not to split words, masking of a secret, and log-safe
 * and percent-encoded forms. sequence_length never returns 0, so every walk over the bytes moves
 * forward even on malformed text. tidy_text relies on is_blank and unwanted_at to decide what each
 * position becomes, and cut_to_length runs its shortened text through tidy_text.
 */
#include "text.hpp"

#include <cstdint>

namespace tovrin::service {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Bytes in the UTF-8 sequence that starts with lead (1 for a stray continuation byte, so a
// walk over malformed text still advances).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

}  // namespace

std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t n = sequence_length(static_cast<unsigned char>(utf8[i]));
    // A 4-byte sequence is a character outside the BMP, a surrogate pair in UTF-16; "a" followed
    // by one such character counts 1 + 2 = 3.
    units += n == 4 ? 2 : 1;
    i += n;
  }
  return units;
}

namespace {

// The bytes of a character that tidy_text removes at text[i], or 0; -1 for one it takes as a
// blank (NEL, U+0085).
int unwanted_at(std::string_view text, std::size_t i) {
  // Bytes past the end read as 0, so a sequence cut short at the end matches none of the
  // multi-byte checks below.
  const auto byte = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
  const unsigned lead = byte(0);
  if (lead < 0x20 || lead == 0x7F) return 1;
  // Checked before the C1 range, which also holds 0x85.
  if (lead == 0xC2 && byte(1) == 0x85) return -1;
  if (lead == 0xC2 && byte(1) >= 0x80 && byte(1) <= 0x9F) return 2;  // C1 controls
  if (lead == 0xD8 && byte(1) == 0x9C) return 2;                       // U+061C arabic letter mark
  if (lead == 0xE2 && byte(1) == 0x80) {
    const unsigned last = byte(2);
    if (last == 0x8E || last == 0x8F || (last >= 0xAA && last <= 0xAE)) return 3;  // U+200E/F, U+202A-E
  }
  if (lead == 0xE2 && byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9) return 3;  // U+2066-9
  return 0;
}

}  // namespace

std::string tidy_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_blank = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    // White space and NEL only mark a blank as pending, written as one space before the next kept
    // character; it is set only once out holds text, so leading blanks vanish and trailing ones
    // are never written.
    int unwanted = is_blank(c) ? -1 : unwanted_at(text, i);
    if (unwanted < 0) {
      pending_blank = !out.empty();
      // NEL is the two bytes C2 85; every other blank is one byte.
      i += c == '\xC2' ? 2 : 1;
      continue;
    }
    if (unwanted > 0) {
      i += static_cast<std::size_t>(unwanted);
      continue;
    }
    if (pending_blank) out.push_back(' ');
    pending_blank = false;
    out.push_back(c);
    ++i;
  }
  return out;
}

std::string cut_to_length(std::string_view text, std::size_t max_units) {
  std::size_t units = 0;
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t n = sequence_length(static_cast<unsigned char>(text[end]));
    const std::size_t width = n == 4 ? 2 : 1;
    // Stops before a character that would pass max_units or whose sequence runs past the end.
    if (units + width > max_units || end + n > text.size()) break;
    units += width;
    end += n;
  }
  // Text that fits is returned as given, without tidy_text.
  if (end == text.size()) return std::string(text);
  // The character after the cut is a blank: the cut already falls between words.
  if (is_blank(text[end])) return tidy_text(text.substr(0, end));
  const std::size_t blank = text.substr(0, end).find_last_of(' ');
  // "hello world" with max_units 8 keeps "hello wo"; the next byte 'r' is no blank, and the last
  // blank, at 5, is at least 8 / 2 = 4, so the result is "hello".
  if (blank != std::string_view::npos && blank >= end / 2) return tidy_text(text.substr(0, blank));
  return tidy_text(text.substr(0, end));
}

std::string redact(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
    text.replace(at, secret.size(), "[redacted]");
    // 10 is the length of "[redacted]": the next search starts after the replacement.
    at += 10;
  }
  return text;
}

std::string loggable(std::string_view text, std::size_t max_bytes) {
  std::string out;
  for (char c : text.substr(0, max_bytes)) {
    const auto u = static_cast<unsigned char>(c);
    out.push_back(u >= 0x20 && u < 0x7F ? c : '?');
  }
  if (text.size() > max_bytes) out += "...";
  return out;
}

std::string percent_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      // High nibble, then low: a space (0x20) becomes "%20".
      out.push_back(hex[u >> 4]);
      out.push_back(hex[u & 0x0F]);
    }
  }
  return out;
}

bool is_ascii_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace tovrin::service
