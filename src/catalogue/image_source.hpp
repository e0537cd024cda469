#pragma once
// The raster decoders as the thumbnails and the previews use them: libvips started once, a file
// read through the descriptor opened for the call (never by its name again), the loader that the
// extension names, and what a decode will need in memory, to be checked before it starts.

#include <vips/vips.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "catalogue/thumbnail.hpp"
#include "platform/owned.hpp"

namespace tovrin::commands {

using OwnedImage = platform::Owned<VipsImage, g_object_unref>;

// Starts libvips once per process, with its operation cache off: an image must reflect the file
// as it is now, not one decoded by an earlier call. False when the library cannot start.
bool start_image_library();

// The decoder that the file name's extension names, compared after lower-casing (jpg or jpeg,
// png, webp); none for any other name. `lower_extension`, when given, receives that extension.
std::optional<ImageDecoder> raster_decoder_named(const std::string& file_path, std::string* lower_extension = nullptr);

// The file as the decoders see it: the descriptor opened once for the whole call. The decoders
// read through it and never open the path again, so a file swapped for another (a named pipe
// would block the event loop for ever) between the checks and the decoding is never read. WebP
// is decoded from memory (libwebp needs the whole file at once anyway), read here from the same
// descriptor, because libvips aborts the process when it maps an empty WebP file; from memory
// an empty file is only an error.
struct ImageSource {
  int fd = -1;
  ImageDecoder decoder;
  std::string contents;  // WebP only; libvips decodes from it without copying
};

// Opens the file lazily: only the header is read here, pixels are decoded when rows are asked
// for, top to bottom. `shrink` (JPEG: 1, 2, 4 or 8) and `scale` (WebP) ask the decoder for a
// smaller image. Null on failure, the reason in libvips's error buffer.
OwnedImage open_image(const ImageSource& source, int shrink = 1, double scale = 1.0);

// A WebP file's data, read once into the buffer that libvips decodes from, as far as its RIFF
// header says. Data larger than `limit` are refused before they are read. The error is the I/O
// failure's or the limit's text.
std::expected<std::string, std::string> read_webp_data(int fd, const std::string& path, std::uint64_t limit);

// Bytes the decoder's full-size output would take: every band at its own sample size.
std::uint64_t decoded_bytes(const VipsImage* image);

// The buffer of every DCT coefficient that libjpeg fills before the pixels of a JPEG that comes
// in several scans (progressive, or components in scans of their own), which a reduced decode
// still needs whole. 0 for a JPEG decoded in one scan, or when its header cannot be read.
std::uint64_t jpeg_coefficient_buffer_bytes(int fd);

}  // namespace tovrin::commands
