#include "catalogue/vector_version.hpp"

#include "platform/unicode_text.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace tovrin::commands {
namespace {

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
  std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> pattern(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(CREATOR_PATTERN.data()), CREATOR_PATTERN.size(),
                    PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS, &error_code, &error_offset, nullptr),
      pcre2_code_free);
  if (pattern) {
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
        pcre2_match_data_create_from_pattern(pattern.get(), nullptr), pcre2_match_data_free);
    // The text is already valid UTF-8, so the engine need not check it again.
    if (match && pcre2_match(pattern.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                             PCRE2_NO_UTF_CHECK, match.get(), nullptr) >= 2) {
      const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match.get());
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
  if (extension != "ai" && extension != "eps") return text::to_upper(extension);

  // Not blocking: a named pipe given as a path must not hold the caller until a writer comes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fallback_label(extension);
  char probe[VERSION_PROBE_SIZE];
  ssize_t got;
  do {
    got = ::read(fd, probe, sizeof probe);  // one read: what it returns is all that is looked at
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got < 0) return fallback_label(extension);
  return vector_version_from_probe(std::string_view(probe, static_cast<std::size_t>(got)), extension);
}

}  // namespace tovrin::commands
