/*
 * Checks and repairs UTF-8, converts UTF-16 to UTF-8, and trims, case-maps and splits text.
 * Validation and lossy repair share one decoder, sequence_length, which gives both the length of a
 * well-formed sequence and how many bytes an ill-formed one spans. lossy_utf8 writes one U+FFFD
 * for each of those spans. change_case first makes its input valid this way, then hands it to an
 * ICU case map. The other functions work directly on ICU code point macros.
 */
#include "platform/unicode_text.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>

namespace tovrin::text {
namespace {

// Length of the well-formed sequence starting at `i`, or 0 when the bytes there are not one.
// Follows Table 3-7 of the Unicode standard, which also fixes what a maximal subpart is.
size_t sequence_length(std::string_view s, size_t i, size_t& maximal_subpart) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  // The default of 1 covers a lead byte that no sequence can start with (80–C1, F5–FF). Such a
  // byte becomes one U+FFFD and is passed over alone.
  maximal_subpart = 1;
  if (b0 < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // Narrowing the second byte's range after E0, ED, F0 and F4 rejects overlong forms, surrogates
    // and code points above U+10FFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    // A sequence cut short by the end of the text fails, and maximal_subpart counts the bytes
    // matched so far.
    if (i + k >= s.size()) return 0;
    const unsigned char b = byte(i + k);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
    // Example: "\xE2\x82A". The byte 82 fits, so the subpart becomes 2; then 'A' fails. lossy_utf8
    // writes one U+FFFD, skips two bytes and keeps 'A'.
    maximal_subpart = k + 1;
  }
  return need + 1;
}

std::string change_case(std::string_view utf8, bool upper) {
  const std::string input = is_valid_utf8(utf8) ? std::string(utf8) : lossy_utf8(utf8);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), ucasemap_close);
  if (U_FAILURE(status)) return input;
  // The first buffer is three times the input plus 4 bytes. On overflow, n is the size ICU needs
  // and the second attempt uses it. Any other failure, or a second overflow, returns the input
  // unchanged.
  std::string out(input.size() * 3 + 4, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const auto convert = upper ? ucasemap_utf8ToUpper : ucasemap_utf8ToLower;
    const int32_t n = convert(map.get(), out.data(), static_cast<int32_t>(out.size()), input.data(),
                              static_cast<int32_t>(input.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) return input;
    out.resize(static_cast<size_t>(n));
    return out;
  }
  return input;
}

}  // namespace

std::string lossy_utf8_from_utf16(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  const std::int32_t length = static_cast<std::int32_t>(units.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 code = 0;
    U16_NEXT(units.data(), i, length, code);  // a lone surrogate comes back as itself
    // A lone surrogate cannot be written as UTF-8, so it becomes U+FFFD. Every code then lies in
    // range, which is what the unchecked append below relies on.
    if (U_IS_SURROGATE(code)) code = 0xFFFD;
    char encoded[U8_MAX_LENGTH];
    std::int32_t written = 0;
    U8_APPEND_UNSAFE(encoded, written, code);
    out.append(encoded, static_cast<std::size_t>(written));
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t subpart = 0;
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = sequence_length(bytes, i, subpart);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t subpart = 0;
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = sequence_length(bytes, i, subpart);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += subpart;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string to_lower(std::string_view utf8) { return change_case(utf8, false); }
std::string to_upper(std::string_view utf8) { return change_case(utf8, true); }

std::string_view trim_white_space(std::string_view utf8) {
  const auto* data = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(data, next, length, c);
    // A negative c marks an ill-formed sequence, which counts as not white space and ends the
    // trim.
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    // begin is the lower bound of the backward scan, so an all-white-space string ends empty
    // rather than scanning past the front.
    U8_PREV(data, begin, previous, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    end = previous;
  }
  return utf8.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

bool split_extension(std::string_view name, std::string_view& stem, std::string_view& extension) {
  const size_t dot = name.rfind('.');
  // A leading dot, as in ".profile", means no extension. A trailing dot returns true with an empty
  // extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  stem = name.substr(0, dot);
  extension = name.substr(dot + 1);
  return true;
}

}  // namespace tovrin::text
