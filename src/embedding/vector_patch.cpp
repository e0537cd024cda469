#include "embedding/vector_patch.hpp"

#include "embedding/xmp_packet.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_reader.hpp"
#include "platform/byte_order.hpp"
#include "platform/owned.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <memory>

namespace tovrin::commands {
namespace {

constexpr std::size_t kTitleSearchLines = 40;
constexpr std::string_view kTitleComment = "%%Title:";

// The file's text is read as UTF-8 so that "." is one whole character and "\s" any Unicode
// white space; bytes that are not valid UTF-8 simply never match.
constexpr uint32_t kPatternOptions = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_UCP | PCRE2_DOTALL;

constexpr std::string_view kTitlePattern =
    R"((?s)<dc:title>\s*<rdf:Alt>\s*<rdf:li xml:lang="x-default">.*?</rdf:li>\s*</rdf:Alt>\s*</dc:title>)";
constexpr std::string_view kDescriptionPattern =
    R"((?s)<dc:description>\s*<rdf:Alt>\s*<rdf:li xml:lang="x-default">.*?</rdf:li>\s*</rdf:Alt>\s*</dc:description>)";
constexpr std::string_view kSubjectPattern = R"((?s)<dc:subject>\s*<rdf:Bag>.*?</rdf:Bag>\s*</dc:subject>)";

// Every non-overlapping match of `pattern` in `subject` replaced by `replacement`, taken as
// literal text. A pattern or subject the engine refuses leaves the subject as it was.
std::string replace_all_literal(std::string_view pattern, std::string_view subject, std::string_view replacement) {
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  const platform::Owned<pcre2_code, pcre2_code_free> code(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), kPatternOptions, &error_code,
                    &error_offset, nullptr));
  if (!code) return std::string(subject);
  const platform::Owned<pcre2_match_data, pcre2_match_data_free> match(
      pcre2_match_data_create_from_pattern(code.get(), nullptr));
  if (!match) return std::string(subject);

  // The subject needs no check (invalid sequences are matched around, see kPatternOptions), and
  // the literal replacement is copied as given, like the title comment, whatever its bytes.
  constexpr uint32_t options = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_LITERAL |
                               PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_NO_UTF_CHECK;
  // An empty buffer would be a null pointer, which the engine refuses even for a size query.
  std::string output(subject.size() + replacement.size() + 1, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE output_length = output.size();
    const int result = pcre2_substitute(
        code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, options, match.get(), nullptr,
        reinterpret_cast<PCRE2_SPTR>(replacement.data()), replacement.size(),
        reinterpret_cast<PCRE2_UCHAR*>(output.data()), &output_length);
    if (result >= 0) {
      output.resize(output_length);
      return output;
    }
    if (result != PCRE2_ERROR_NOMEMORY) break;
    output.assign(output_length, '\0');
  }
  return std::string(subject);
}

// The title as the comment line holds it: parentheses escaped, and each line break (CR, LF or
// CRLF) written as one space, since a break would end the comment and leave the rest of the
// title as a line of PostScript that the interpreter runs.
std::string title_comment_value(std::string_view title) {
  std::string escaped;
  escaped.reserve(title.size() + 4);
  for (std::size_t i = 0; i < title.size(); ++i) {
    const char c = title[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < title.size() && title[i + 1] == '\n') ++i;
      escaped += ' ';
      continue;
    }
    if (c == '(' || c == ')') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

bool is_title_comment(std::string_view line) { return line.starts_with(kTitleComment); }

std::string replace_title_comment(std::string_view content, const std::string& title) {
  const auto lines = split_lines(content);
  const std::size_t searched = std::min(lines.size(), kTitleSearchLines);
  for (std::size_t index = 0; index < searched; ++index) {
    if (!is_title_comment(lines[index])) continue;
    // The new line takes the old line's place, its closing carriage return included. PostScript
    // also ends a line at a lone carriage return, so in a file with such line ends only the
    // comment itself is replaced and the lines behind it are kept.
    const std::string_view line = lines[index];
    std::size_t replaced = line.find('\r');
    if (replaced == std::string_view::npos || replaced + 1 == line.size()) replaced = line.size();
    const std::size_t begin = static_cast<std::size_t>(line.data() - content.data());
    std::string patched;
    patched.reserve(content.size() + title.size() + 8);
    patched.append(content.substr(0, begin));
    patched.append("%%Title: (").append(title_comment_value(title)).append(")");
    patched.append(content.substr(begin + replaced));
    return patched;
  }
  return std::string(content);
}

// DOS EPS binary header: the magic number, then the offset and length of the PostScript
// section, the Windows metafile preview and the TIFF preview (little-endian 32-bit each), then a
// 16-bit checksum of the first 28 bytes, where FFFF means "not checked".
constexpr std::string_view kDosEpsMagic = "\xC5\xD0\xD3\xC6";
constexpr std::size_t kDosEpsHeaderSize = 30;
constexpr std::uint16_t kUncheckedChecksum = 0xFFFF;

struct SectionRange {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  std::uint64_t end() const { return std::uint64_t{offset} + length; }
};

struct DosEpsHeader {
  SectionRange postscript;
  SectionRange metafile;
  SectionRange tiff;
  std::uint16_t checksum = kUncheckedChecksum;
};

using platform::bytes_of;
using platform::little_endian_16;
using platform::little_endian_32;
using platform::put_little_endian_16;
using platform::put_little_endian_32;

bool sections_overlap(SectionRange a, SectionRange b) {
  return a.length != 0 && b.length != 0 && a.offset < b.end() && b.offset < a.end();
}

// The header, when every section it names lies behind it, inside the file, and apart from the
// PostScript section; anything else is not a layout that can be rewritten safely.
std::optional<DosEpsHeader> read_dos_eps_header(std::string_view content) {
  if (content.size() < kDosEpsHeaderSize) return std::nullopt;
  DosEpsHeader header;
  const auto bytes = bytes_of(content);
  header.postscript = {little_endian_32(bytes, 4), little_endian_32(bytes, 8)};
  header.metafile = {little_endian_32(bytes, 12), little_endian_32(bytes, 16)};
  header.tiff = {little_endian_32(bytes, 20), little_endian_32(bytes, 24)};
  header.checksum = little_endian_16(bytes, 28);
  const auto inside = [&](SectionRange section) {
    return section.length == 0 || (section.offset >= kDosEpsHeaderSize && section.end() <= content.size());
  };
  if (header.postscript.offset < kDosEpsHeaderSize || header.postscript.end() > content.size()) return std::nullopt;
  if (!inside(header.metafile) || !inside(header.tiff)) return std::nullopt;
  if (sections_overlap(header.postscript, header.metafile) || sections_overlap(header.postscript, header.tiff))
    return std::nullopt;
  return header;
}

// Writers differ on how "XOR of bytes 0-27" is read: over 16-bit little-endian words or over
// single bytes. The rule the file already follows is kept; a checksum that follows neither
// cannot be brought up to date and becomes "not checked".
enum class ChecksumRule { unchecked, words, bytes };

std::uint16_t xor_of_words(std::string_view header) {
  std::uint16_t sum = 0;
  for (std::size_t at = 0; at < 28; at += 2) sum ^= little_endian_16(bytes_of(header), at);
  return sum;
}

std::uint16_t xor_of_bytes(std::string_view header) {
  std::uint8_t sum = 0;
  for (std::size_t at = 0; at < 28; ++at) sum ^= static_cast<std::uint8_t>(header[at]);
  return sum;
}

ChecksumRule header_checksum_rule(std::string_view content, const DosEpsHeader& header) {
  if (header.checksum == kUncheckedChecksum) return ChecksumRule::unchecked;
  if (header.checksum == xor_of_words(content)) return ChecksumRule::words;
  if (header.checksum == xor_of_bytes(content)) return ChecksumRule::bytes;
  return ChecksumRule::unchecked;
}

void write_dos_eps_header(std::string& content, const DosEpsHeader& header, ChecksumRule rule) {
  put_little_endian_32(content, 4, header.postscript.offset);
  put_little_endian_32(content, 8, header.postscript.length);
  put_little_endian_32(content, 12, header.metafile.offset);
  put_little_endian_32(content, 16, header.metafile.length);
  put_little_endian_32(content, 20, header.tiff.offset);
  put_little_endian_32(content, 24, header.tiff.length);
  std::uint16_t checksum = kUncheckedChecksum;
  if (rule == ChecksumRule::words) checksum = xor_of_words(content);
  if (rule == ChecksumRule::bytes) checksum = xor_of_bytes(content);
  put_little_endian_16(content, 28, checksum);
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t feed = bytes.find('\n', start);
    if (feed == std::string_view::npos) {
      lines.push_back(bytes.substr(start));
      return lines;
    }
    lines.push_back(bytes.substr(start, feed - start));
    start = feed + 1;
  }
}

std::string xmp_vector_keyword_item(std::string_view keyword) {
  return "<rdf:li>" + xmp_escape(keyword) + "</rdf:li>";
}

std::string patch_vector_text(std::string_view content, const std::string& title, const std::string& description,
                              const std::vector<std::string>& keywords) {
  std::string items;
  for (const auto& keyword : keywords) items += xmp_vector_keyword_item(keyword);

  std::string patched = replace_title_comment(content, title);
  patched = replace_all_literal(
      kTitlePattern, patched,
      "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + xmp_escape(title) + "</rdf:li></rdf:Alt></dc:title>");
  patched = replace_all_literal(kDescriptionPattern, patched,
                                "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + xmp_escape(description) +
                                    "</rdf:li></rdf:Alt></dc:description>");
  patched = replace_all_literal(kSubjectPattern, patched,
                                "<dc:subject><rdf:Bag>" + items + "</rdf:Bag></dc:subject>");
  return patched;
}

std::optional<std::string> patch_vector_content(std::string_view content, const std::string& title,
                                                const std::string& description,
                                                const std::vector<std::string>& keywords) {
  if (!content.starts_with(kDosEpsMagic)) return patch_vector_text(content, title, description, keywords);

  const auto header = read_dos_eps_header(content);
  if (!header) return std::nullopt;
  const std::string_view postscript = content.substr(header->postscript.offset, header->postscript.length);
  const std::string patched = patch_vector_text(postscript, title, description, keywords);
  if (patched.size() > UINT32_MAX) return std::nullopt;

  // Everything behind the PostScript section moves by the change of its length.
  const std::uint64_t old_end = header->postscript.end();
  const auto moved = [&](SectionRange section) -> std::optional<SectionRange> {
    if (section.length == 0 || section.offset < old_end) return section;
    const std::uint64_t offset = section.offset - old_end + header->postscript.offset + patched.size();
    if (offset > UINT32_MAX) return std::nullopt;
    return SectionRange{static_cast<std::uint32_t>(offset), section.length};
  };
  DosEpsHeader updated = *header;
  updated.postscript.length = static_cast<std::uint32_t>(patched.size());
  const auto metafile = moved(header->metafile);
  const auto tiff = moved(header->tiff);
  if (!metafile || !tiff) return std::nullopt;
  updated.metafile = *metafile;
  updated.tiff = *tiff;

  std::string result;
  result.reserve(content.size() - postscript.size() + patched.size());
  result.append(content.substr(0, header->postscript.offset));
  result.append(patched);
  result.append(content.substr(old_end));
  write_dos_eps_header(result, updated, header_checksum_rule(content, *header));
  return result;
}

void patch_vector_metadata(const std::string& path, const std::string& title, const std::string& description,
                           const std::vector<std::string>& keywords) {
  const auto content = platform::read_whole_file(path);
  if (!content) return;
  const auto patched = patch_vector_content(*content, title, description, keywords);
  if (!patched) return;
  // A failed write leaves the old content in place; the caller goes on either way.
  (void)platform::replace_file_content(path, *patched);
}

}  // namespace tovrin::commands
