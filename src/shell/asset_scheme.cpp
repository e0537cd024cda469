#include "shell/asset_scheme.hpp"

#include "platform/unicode_text.hpp"

#include <string>

namespace tovrin {

std::optional<std::string_view> asset_picture_type(std::string_view path) {
  struct Type {
    std::string_view extension, media;
  };
  static constexpr Type kPictures[] = {
      {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".png", "image/png"},
      {".webp", "image/webp"}, {".svg", "image/svg+xml"}};
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::nullopt;
  const std::string extension = text::to_lower(path.substr(dot));
  for (const auto& type : kPictures) {
    if (extension == type.extension) return type.media;
  }
  return std::nullopt;
}

std::span<const ResponseHeader> asset_response_headers() {
  static constexpr ResponseHeader kHeaders[] = {
      // Only the application's own page may read what the scheme answers.
      {"Access-Control-Allow-Origin", "tovrin://localhost"},
      {"X-Content-Type-Options", "nosniff"},
      // A file can change under its address while the program runs.
      {"Cache-Control", "no-store"},
  };
  return kHeaders;
}

}  // namespace tovrin
