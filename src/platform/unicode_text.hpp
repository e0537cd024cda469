#pragma once
// Text rules shared by the command bodies: file names and file contents become UTF-8 text with
// every invalid sequence replaced by U+FFFD, and case is changed with the full Unicode mappings.

#include <string>
#include <string_view>

namespace tovrin::text {

// UTF-8 with each maximal invalid subpart replaced by U+FFFD (the WHATWG/Unicode "best
// practice" replacement), so valid input comes back byte for byte.
std::string lossy_utf8(std::string_view bytes);

// UTF-8 of UTF-16 text (a Windows path, an XP tag), an unpaired surrogate becoming U+FFFD.
std::string lossy_utf8_from_utf16(std::u16string_view units);

// True when `bytes` is entirely well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Full Unicode lower/upper case (context-sensitive final sigma, "ß" → "SS", …) of UTF-8 text,
// locale-independent. Invalid input is first made lossy.
std::string to_lower(std::string_view utf8);
std::string to_upper(std::string_view utf8);

// Removes leading and trailing characters with the Unicode White_Space property.
std::string_view trim_white_space(std::string_view utf8);

// The extension of a file name: the text after the last dot. A name without a dot, or whose
// only dot is its first character, has none (returns false); "name." has an empty one.
bool split_extension(std::string_view name, std::string_view& stem, std::string_view& extension);

}  // namespace tovrin::text
