#include "embedding/vector_patch.hpp"

#include "embedding/xmp_packet.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_reader.hpp"
#include "platform/byte_order.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace tovrin::commands {
namespace {

constexpr std::size_t kTitleSearchLines = 40;
constexpr std::string_view kTitleComment = "%%Title:";

// The three XMP elements replaced, each the pattern
//   <dc:title>\s*<rdf:Alt>\s*<rdf:li xml:lang="x-default">.*?</rdf:li>\s*</rdf:Alt>\s*</dc:title>
//   <dc:description>\s*<rdf:Alt>\s*<rdf:li xml:lang="x-default">.*?</rdf:li>\s*</rdf:Alt>\s*</dc:description>
//   <dc:subject>\s*<rdf:Bag>.*?</rdf:Bag>\s*</dc:subject>
// matched over the file's text read as UTF-8 ("." any whole character, line breaks included;
// "\s" any Unicode white space; bytes that are not valid UTF-8 never match). A general regular
// expression engine retries the shortest-match part from every opening that lacks its closing,
// which takes time quadratic in the file's length (minutes for a few megabytes of such
// openings). Each pattern is literal text and runs of white space around one shortest match,
// which is matched here in one pass with the same result.
struct ElementPattern {
  // Literal pieces with a run of white space allowed between neighbours; every piece starts
  // with "<", so a run of white space always ends where the next piece must begin.
  std::vector<std::string_view> opening;  // before the shortest match
  std::vector<std::string_view> closing;  // after it
};

const ElementPattern kTitlePattern{{"<dc:title>", "<rdf:Alt>", "<rdf:li xml:lang=\"x-default\">"},
                                   {"</rdf:li>", "</rdf:Alt>", "</dc:title>"}};
const ElementPattern kDescriptionPattern{{"<dc:description>", "<rdf:Alt>", "<rdf:li xml:lang=\"x-default\">"},
                                         {"</rdf:li>", "</rdf:Alt>", "</dc:description>"}};
const ElementPattern kSubjectPattern{{"<dc:subject>", "<rdf:Bag>"}, {"</rdf:Bag>", "</dc:subject>"}};

// Length of the valid UTF-8 character at `at`, or 0 when the bytes there are not one.
std::size_t character_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  return length;
}

char32_t decode_character(std::string_view text, std::size_t at, std::size_t length) {
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[at + i])); };
  switch (length) {
    case 1: return byte(0);
    case 2: return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3: return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    default: return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
  }
}

// "\s" with Unicode properties: separators (Z), horizontal and vertical white space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || c == 0x180E ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::size_t skip_white_space(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const std::size_t length = character_length(text, at);
    if (length == 0 || !is_white_space(decode_character(text, at, length))) break;
    at += length;
  }
  return at;
}

constexpr std::size_t kNoMatch = std::string_view::npos;

// End of `pieces` matched at `at` (the first piece exactly there), or kNoMatch.
std::size_t match_pieces(std::string_view text, std::size_t at, const std::vector<std::string_view>& pieces) {
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) at = skip_white_space(text, at);
    if (text.substr(at).substr(0, pieces[i].size()) != pieces[i]) return kNoMatch;
    at += pieces[i].size();
  }
  return at;
}

// Where the run of valid UTF-8 that starts at `at` (a character boundary) ends: at the first
// byte that is not part of a valid character, or at the end. Remembers the last run found, so
// that asking again from inside it costs nothing.
class ValidRuns {
 public:
  explicit ValidRuns(std::string_view text) : text_(text) {}
  std::size_t end_of_run(std::size_t at) {
    if (at < start_ || at >= end_) {
      start_ = at;
      end_ = at;
      while (end_ < text_.size()) {
        const std::size_t length = character_length(text_, end_);
        if (length == 0) break;
        end_ += length;
      }
    }
    return end_;
  }

 private:
  std::string_view text_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// Every non-overlapping match of `pattern`, leftmost first, replaced by `replacement` as it is.
// An opening whose shortest match finds no closing before the end of its run of valid text has
// no match, and neither has any later opening in that run: its search would cover part of the
// same stretch. So the search goes on behind that run, and every byte is looked at a bounded
// number of times.
std::string replace_all_elements(const ElementPattern& pattern, std::string_view subject,
                                 std::string_view replacement) {
  std::string output;
  ValidRuns runs(subject);
  std::size_t copied = 0;
  std::size_t from = 0;
  while (from < subject.size()) {
    const std::size_t start = subject.find(pattern.opening.front(), from);
    if (start == std::string_view::npos) break;
    const std::size_t inner = match_pieces(subject, start, pattern.opening);
    if (inner == kNoMatch) {
      from = start + 1;
      continue;
    }
    const std::size_t run_end = runs.end_of_run(inner);
    std::size_t end = kNoMatch;
    for (std::size_t close = subject.find(pattern.closing.front(), inner); close < run_end;
         close = subject.find(pattern.closing.front(), close + 1)) {
      end = match_pieces(subject, close, pattern.closing);
      if (end != kNoMatch) break;
    }
    if (end == kNoMatch) {
      if (run_end >= subject.size()) break;
      from = run_end + 1;
      continue;
    }
    output.append(subject.substr(copied, start - copied)).append(replacement);
    copied = from = end;
  }
  if (copied == 0) return std::string(subject);
  output.append(subject.substr(copied));
  return output;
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
constexpr std::string_view kUnfitDosEpsHeaderText =
    "its DOS EPS header does not describe the file's sections, so it is left unchanged";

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
  patched = replace_all_elements(
      kTitlePattern, patched,
      "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + xmp_escape(title) + "</rdf:li></rdf:Alt></dc:title>");
  patched = replace_all_elements(kDescriptionPattern, patched,
                                "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + xmp_escape(description) +
                                    "</rdf:li></rdf:Alt></dc:description>");
  patched = replace_all_elements(kSubjectPattern, patched,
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

std::expected<void, std::string> patch_vector_metadata(const std::string& file, const std::string& shown_path,
                                                       const std::string& title, const std::string& description,
                                                       const std::vector<std::string>& keywords) {
  const auto content = platform::read_whole_file(file);
  if (!content) return std::unexpected("Failed to read " + shown_path + ": " + content.error());
  const auto patched = patch_vector_content(*content, title, description, keywords);
  if (!patched)
    return std::unexpected("Failed to write metadata to " + shown_path + ": " + std::string(kUnfitDosEpsHeaderText));
  // A failed write leaves the old content in place.
  if (auto written = platform::replace_file_content(file, *patched); !written)
    return std::unexpected("Failed to write metadata to " + shown_path + ": " + written.error());
  return {};
}

std::expected<void, std::string> patch_vector_metadata(const std::string& path, const std::string& title,
                                                       const std::string& description,
                                                       const std::vector<std::string>& keywords) {
  return patch_vector_metadata(path, path, title, description, keywords);
}

}  // namespace tovrin::commands
