/*
 * Labels an AI or EPS file by reading at most VERSION_PROBE_SIZE bytes from its start in one read,
 * making them valid UTF-8 and searching them for the Illustrator creator comment. A match gives
 * "EPS " and the version digits. A probe that mentions CorelDRAW gives "EPS Corel". Anything else
 * falls back to the extension in capitals followed by " 10". Other extensions answer in capitals
 * without opening the file, and a name without an extension answers the empty text.
 */
#include "catalogue/vector_version.hpp"

#include "platform/file_reader.hpp"
#include "platform/owned.hpp"
#include "platform/unicode_text.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace tovrin::commands {
namespace {

// For "eps" this gives "EPS 10". It is the answer whenever the file cannot be opened or read, or
// its probe holds no known creator.
std::string fallback_label(std::string_view extension) { return text::to_upper(extension) + " 10"; }

std::string_view file_name_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string vector_version_from_probe(std::string_view probe, std::string_view extension) {
  const std::string text = text::lossy_utf8(probe);

  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  const platform::Owned<pcre2_code, pcre2_code_free> pattern(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(CREATOR_PATTERN.data()), CREATOR_PATTERN.size(),
                    PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS, &error_code, &error_offset, nullptr));
  // A pattern that fails to compile is skipped, so the probe only gets the CorelDRAW check.
  if (pattern) {
    const platform::Owned<pcre2_match_data, pcre2_match_data_free> match(
        pcre2_match_data_create_from_pattern(pattern.get(), nullptr));
    // The text is already valid UTF-8, so the engine need not check it again.
    if (match && pcre2_match(pattern.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                             PCRE2_NO_UTF_CHECK, match.get(), nullptr) >= 2) {
      const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match.get());
      // Group 1 runs from ovector[2] to ovector[3]. "%%Creator: Adobe Illustrator(R) 24.0" gives
      // "EPS 24.0". The label begins with "EPS" for an .ai file as well.
      return "EPS " + text.substr(ovector[2], ovector[3] - ovector[2]);
    }
  }
  if (text.find("CorelDRAW") != std::string::npos) return "EPS Corel";
  return fallback_label(extension);
}

std::string parse_vector_version(const std::string& path) {
  std::string_view stem, raw_extension;
  const std::string name = text::lossy_utf8(file_name_of(path));
  if (!text::split_extension(name, stem, raw_extension)) return {};
  const std::string extension = text::to_lower(raw_extension);
  // Only "ai" and "eps" are read; "svg", for example, answers "SVG".
  if (extension != "ai" && extension != "eps") return text::to_upper(extension);

  const auto file = platform::open_for_reading(path);
  if (!file) return fallback_label(extension);
  std::byte probe[VERSION_PROBE_SIZE];
  const auto got = platform::read_once(file->get(), probe);  // what one read returns is all that is looked at
  if (!got) return fallback_label(extension);
  return vector_version_from_probe(std::string_view(reinterpret_cast<const char*>(probe), *got), extension);
}

}  // namespace tovrin::commands
