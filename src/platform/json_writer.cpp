#include "platform/json_writer.hpp"

namespace tovrin::platform {
namespace {
constexpr char kHex[] = "0123456789abcdef";
}  // namespace

void JsonWriter::separate() {
  if (!first_) out_ += ',';
  first_ = false;
}

JsonWriter& JsonWriter::open(char bracket) {
  separate();
  out_ += bracket;
  first_ = true;
  return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
  out_ += bracket;
  first_ = false;
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  string(name);
  out_ += ':';
  first_ = true;  // the value takes no comma of its own
  return *this;
}

void JsonWriter::write_unit(char32_t unit) {
  out_ += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out_ += kHex[(unit >> shift) & 0xF];
}

std::size_t JsonWriter::write_escaped_character(std::string_view rest) {
  const auto byte = [rest](std::size_t k) { return static_cast<unsigned char>(rest[k]); };
  const unsigned char lead = byte(0);
  // The lead byte gives the sequence length; a stray continuation byte (0x80 to 0xBF) gets 1 and
  // so is invalid.
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // Keeps the lead byte's payload bits: mask 0x1F for two bytes, 0x0F for three, 0x07 for four.
  char32_t code = lead & (0x7F >> length);
  bool valid = length > 1 && length <= rest.size();
  for (std::size_t k = 1; valid && k < length; ++k) {
    valid = (byte(k) & 0xC0) == 0x80;
    code = (code << 6) | (byte(k) & 0x3F);
  }
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms (U+00E9 sent as three bytes decodes below 0x800), values past U+10FFFF
  // and surrogate code points.
  valid = valid && code >= kLeast[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
  if (!valid) {
    write_unit(0xFFFD);  // not reached for the lossy texts the bodies hand out
    return 1;
  }
  if (code >= 0x10000) {
    write_unit(0xD800 + ((code - 0x10000) >> 10));
    write_unit(0xDC00 + ((code - 0x10000) & 0x3FF));
  } else {
    write_unit(code);
  }
  return length;
}

JsonWriter& JsonWriter::string(std::string_view utf8) {
  separate();
  out_ += '"';
  std::size_t plain = 0;  // start of the run of bytes copied as they are
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') continue;
    out_.append(utf8.substr(plain, i - plain));
    plain = i + 1;
    if (c >= 0x80) {
      // The loop's ++i adds the last byte, so i lands just after the sequence.
      i += write_escaped_character(utf8.substr(i)) - 1;
      plain = i + 1;
      continue;
    }
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        out_ += "\\u00";
        out_ += kHex[c >> 4];
        out_ += kHex[c & 0xF];
    }
  }
  out_.append(utf8.substr(plain));
  out_ += '"';
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::integer(long long value) {
  separate();
  out_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::null() {
  separate();
  out_ += "null";
  return *this;
}

}  // namespace tovrin::platform
