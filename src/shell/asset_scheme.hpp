#pragma once
// What the window's asset scheme serves besides the bytes. It serves pictures to the page and
// nothing else: a JPEG, PNG, WebP or SVG file by its extension (any case), under that picture's
// own media type, which the web view must not sniff into another one (so a file that is really a
// script or a page never runs as one), and which no cache of the web view keeps. (An SVG shown
// as a picture runs none of its scripts.)

#include <optional>
#include <span>
#include <string_view>

namespace tovrin {

// The media type the scheme answers `path` with, or none for a file it does not serve.
std::optional<std::string_view> asset_picture_type(std::string_view path);

struct ResponseHeader {
  std::string_view name, value;
};

// The headers of every answer of the scheme.
std::span<const ResponseHeader> asset_response_headers();

}  // namespace tovrin
