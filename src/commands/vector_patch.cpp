/*
 * Rewrites the metadata that a vector file stores as text. First, the earliest "%%Title:" line
 * among the first 40 lines becomes the new title in parentheses. Then each XMP dc:title,
 * dc:description and dc:subject block is replaced whole by one built from the new values.
 * patch_vector_text does this on bytes in memory; patch_vector_metadata reads the whole file,
 * patches it and replaces its content. Replacement text goes through PCRE2 as literal text, so a
 * "$" or "\" in a title is stored as typed.
 */
#include "commands/vector_patch.hpp"

#include "commands/xmp_packet.hpp"
#include "platform/atomic_file.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <cstdint>
#include <memory>

namespace tovrin::commands {
namespace {

// Only the first 40 lines are searched for the title comment; a "%%Title:" line further down stays
// as it was.
constexpr std::size_t kTitleSearchLines = 40;
constexpr std::string_view kTitleComment = "%%Title:";

// The file's text is read as UTF-8 so that "." is one whole character and "\s" any Unicode
// white space; bytes that are not valid UTF-8 simply never match.
constexpr uint32_t kPatternOptions = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_UCP | PCRE2_DOTALL;

// Under DOTALL the lazy ".*?" may cross line breaks. It stops at the first closing sequence that
// completes the block, so each title block is matched and replaced on its own.
constexpr std::string_view kTitlePattern =
    R"((?s)<dc:title>\s*<rdf:Alt>\s*<rdf:li xml:lang="x-default">.*?</rdf:li>\s*</rdf:Alt>\s*</dc:title>)";
constexpr std::string_view kDescriptionPattern =
    R"((?s)<dc:description>\s*<rdf:Alt>\s*<rdf:li xml:lang="x-default">.*?</rdf:li>\s*</rdf:Alt>\s*</dc:description>)";
// The bag's items are not matched one by one. Everything between <rdf:Bag> and the nearest
// "</rdf:Bag>" followed by "</dc:subject>" is replaced as a whole.
constexpr std::string_view kSubjectPattern = R"((?s)<dc:subject>\s*<rdf:Bag>.*?</rdf:Bag>\s*</dc:subject>)";

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// Every non-overlapping match of `pattern` in `subject` replaced by `replacement`, taken as
// literal text. A pattern or subject the engine refuses leaves the subject as it was.
std::string replace_all_literal(std::string_view pattern, std::string_view subject, std::string_view replacement) {
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  std::unique_ptr<pcre2_code, CodeDeleter> code(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), kPatternOptions, &error_code,
                    &error_offset, nullptr));
  if (!code) return std::string(subject);
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> match(pcre2_match_data_create_from_pattern(code.get(), nullptr));
  if (!match) return std::string(subject);

  constexpr uint32_t options =
      PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_LITERAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH;
  // An empty buffer would be a null pointer, which the engine refuses even for a size query.
  std::string output(subject.size() + replacement.size() + 1, '\0');
  // The first try has room for the subject plus one replacement. With
  // PCRE2_SUBSTITUTE_OVERFLOW_LENGTH, a buffer that is too small gives PCRE2_ERROR_NOMEMORY and
  // sets output_length to the size needed, so the second try allocates exactly that. Any other
  // error, or a second NOMEMORY, returns the subject unchanged.
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE output_length = output.size();
    const int result = pcre2_substitute(
        code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, options, match.get(), nullptr,
        reinterpret_cast<PCRE2_SPTR>(replacement.data()), replacement.size(),
        reinterpret_cast<PCRE2_UCHAR*>(output.data()), &output_length);
    if (result >= 0) {
      // On success output_length holds the written length without the terminating zero the engine
      // adds, so the resize drops the spare bytes.
      output.resize(output_length);
      return output;
    }
    if (result != PCRE2_ERROR_NOMEMORY) break;
    output.assign(output_length, '\0');
  }
  return std::string(subject);
}

// Parentheses get a backslash because the title sits inside "( )" on the %%Title: line; "a (b)"
// becomes "a \(b\)".
std::string escape_title_parentheses(std::string_view title) {
  std::string escaped;
  escaped.reserve(title.size() + 4);
  for (const char c : title) {
    if (c == '(' || c == ')') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// The comment must begin the line exactly, so a line with leading spaces does not count.
bool is_title_comment(std::string_view line) { return line.starts_with(kTitleComment); }

std::string replace_title_comment(std::string_view content, const std::string& title) {
  const auto lines = split_lines(content);
  const std::size_t searched = std::min(lines.size(), kTitleSearchLines);
  for (std::size_t index = 0; index < searched; ++index) {
    if (!is_title_comment(lines[index])) continue;
    // The new line takes the whole old line's place, its carriage return included.
    const std::size_t begin = static_cast<std::size_t>(lines[index].data() - content.data());
    std::string patched;
    patched.reserve(content.size() + title.size() + 8);
    patched.append(content.substr(0, begin));
    // Only the first title comment found is replaced. The rest of the content, from the old line's
    // closing "\n" on, is copied unchanged.
    patched.append("%%Title: (").append(escape_title_parentheses(title)).append(")");
    patched.append(content.substr(begin + lines[index].size()));
    return patched;
  }
  // When the searched lines hold no title comment, the content stays as it was.
  return std::string(content);
}

}  // namespace

// Splits only on "\n", so a "\r" stays at each line's end. A text ending in "\n" gives a trailing
// empty line, and empty input gives one empty line. The views point into `bytes`, which must
// outlive the result.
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
  // An empty keyword list still writes an empty bag, which replaces the subjects the file held.
  std::string items;
  for (const auto& keyword : keywords) items += xmp_vector_keyword_item(keyword);

  // The title comment is patched first, then each XMP block in turn. A file that lacks one of them
  // keeps that part as it was.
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
  return patch_vector_text(content, title, description, keywords);
}

void patch_vector_metadata(const std::string& path, const std::string& title, const std::string& description,
                           const std::vector<std::string>& keywords) {
  // A file that cannot be read is left untouched, and nothing is reported.
  const auto content = platform::read_whole_file(path);
  if (!content) return;
  const auto patched = patch_vector_content(*content, title, description, keywords);
  if (!patched) return;
  // A failed write leaves the old content in place; the caller goes on either way.
  (void)platform::replace_file_content(path, *patched);
}

}  // namespace tovrin::commands
