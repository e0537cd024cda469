#pragma once
// Thumbnails: one raster image file fitted into a 200 × 200 box and answered as a JPEG data URL.

#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <vector>

namespace tovrin::commands {

inline constexpr int THUMBNAIL_BOX = 200;  // width and height of the box, in pixels
inline constexpr int THUMBNAIL_JPEG_QUALITY = 75;

// The decoder a file is opened with; it follows the extension, never the contents.
enum class ImageDecoder { jpeg, png, webp };

struct PixelSize {
  int width = 0;
  int height = 0;
};

// The fitted image before encoding: 8-bit grey (1 band) or 8-bit RGB (3 bands), and for a
// preview with alpha one band more; rows top to bottom, samples interleaved. `orientation` is the
// EXIF orientation the file records (1: upright).
struct FittedImage {
  int width = 0;
  int height = 0;
  int bands = 0;
  std::vector<std::uint8_t> pixels;
  int orientation = 1;
};

// The size an image of `width` × `height` takes in the box: both sides scaled by the smaller of
// the two ratios, rounded half away from zero, at least 1. Small images are enlarged.
PixelSize fit_into_thumbnail_box(int width, int height);

// Steps before any decoding: the path must be an existing regular file (links followed), and the
// lower-cased extension must name a decoder. Error: "File not found" or the unsupported-format text.
std::expected<ImageDecoder, std::string> thumbnail_decoder_for(const std::string& file_path);

// Decodes `file_path` with `decoder` and fits it into the box by area averaging (interpolating
// along a side that grows); alpha is dropped and samples become 8-bit. Error: "Failed to open
// image: " and the image library's description, or the decode policy's limit.
std::expected<FittedImage, std::string> fit_image_file(const std::string& file_path, ImageDecoder decoder);

// The data URL ("data:image/jpeg;base64,…") of the thumbnail of `file_path`, or the error text.
// `closing`, once requested, makes a thumbnail waiting for its turn at the decoder, or being
// decoded, give up ("Failed to open image: the program is closing"): nobody waits for it.
std::expected<std::string, std::string> get_file_thumbnail(const std::string& file_path,
                                                           std::stop_token closing = {});

}  // namespace tovrin::commands
