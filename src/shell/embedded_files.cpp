/*
 * Serves the front end's files from a span of brotli-compressed entries and picks a media type
 * from a path's extension. Every look-up scans the entries in order and decompresses the match
 * anew, so the table caches nothing and holds only the span. resolve tries four candidate paths in
 * turn and can report the one it served.
 */
#include "shell/embedded_files.hpp"

#include <brotli/decode.h>

#include "platform/unicode_text.hpp"

namespace tovrin {
namespace {

// Streams the whole input through the decoder in 64 KiB rounds, each appending sizeof chunk minus
// what is left of available_out; a 150 KiB file takes rounds of 64, 64 and 22 KiB.
std::optional<std::string> decompress(std::span<const std::byte> packed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  size_t available_in = packed.size();
  const auto* next_in = reinterpret_cast<const uint8_t*>(packed.data());
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  char chunk[1 << 16];
  // All input is handed over at once, so NEEDS_MORE_INPUT ends the loop and means a truncated
  // stream; trailing bytes after the stream's end also fail.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t available_out = sizeof chunk;
    auto* next_out = reinterpret_cast<uint8_t*>(chunk);
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(chunk, sizeof chunk - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> EmbeddedFileTable::get(std::string_view path) const {
  for (const auto& entry : entries_) {
    if (entry.path == path) return decompress(entry.packed);
  }
  return std::nullopt;
}

std::optional<std::string> EmbeddedFileTable::resolve(std::string_view path, std::string* served_path) const {
  // For "/about": "/about", "/about.html", "/about/index.html", then "/index.html".
  const std::string candidates[] = {std::string(path), std::string(path) + ".html",
                                    std::string(path) + "/index.html", "/index.html"};
  for (const auto& candidate : candidates) {
    for (const auto& entry : entries_) {
      if (entry.path != candidate) continue;
      if (served_path) *served_path = candidate;
      // The first path that matches is answered even when its stream fails to decompress; later
      // candidates are then not tried.
      return decompress(entry.packed);
    }
  }
  return std::nullopt;
}

std::vector<EmbeddedFileTable::File> EmbeddedFileTable::list() const {
  std::vector<File> files;
  for (const auto& entry : entries_) {
    if (auto bytes = decompress(entry.packed)) files.push_back({std::string(entry.path), std::move(*bytes)});
  }
  return files;
}

std::string_view media_type_for(std::string_view path) {
  struct Type {
    std::string_view extension, media;
  };
  static constexpr Type types[] = {
      {".html", "text/html"},        {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},          {".svg", "image/svg+xml"},    {".png", "image/png"},
      {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},      {".webp", "image/webp"},
      {".ico", "image/x-icon"},      {".json", "application/json"}, {".woff2", "font/woff2"},
      {".woff", "font/woff"},        {".txt", "text/plain"},       {".wasm", "application/wasm"},
  };
  // Extensions compare in lower case (IMG_0001.JPG is a JPEG too).
  const size_t dot = path.rfind('.');
  // The last dot of the whole path counts: "/v1.2/app" gives ".2/app", which matches no type.
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string extension = text::to_lower(path.substr(dot));
  for (const auto& type : types) {
    if (extension == type.extension) return type.media;
  }
  return "application/octet-stream";
}

}  // namespace tovrin
