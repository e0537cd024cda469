#include "catalogue/thumbnail.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "catalogue/image_source.hpp"
#include "catalogue/resampler.hpp"
#include "platform/file_reader.hpp"
#include "platform/byte_order.hpp"
#include "platform/name_lookup.hpp"
#include "platform/owned.hpp"
#include "platform/system_error.hpp"
#include "platform/unicode_text.hpp"

namespace tovrin::commands {
namespace {

constexpr std::string_view kOpenFailure = "Failed to open image: ";

using Image = platform::Owned<VipsImage, g_object_unref>;

std::unexpected<std::string> open_failure(const std::string& description) {
  return std::unexpected(std::string(kOpenFailure) + description);
}

}  // namespace

PixelSize fit_into_thumbnail_box(int width, int height) {
  const double ratio = std::min(static_cast<double>(THUMBNAIL_BOX) / width, static_cast<double>(THUMBNAIL_BOX) / height);
  const auto side = [ratio](int length) {
    return static_cast<int>(std::max(1.0, std::round(length * ratio)));
  };
  return {side(width), side(height)};
}

namespace {

using ImageFile = platform::FileDescriptor;

constexpr std::string_view kFileNotFound = "File not found";

// The real file that the page's path stands for (a lossy name resolved to its entry), when it
// is a regular file, links followed. Error: "File not found", or the open-failure text for a
// lossy name that stands for several files.
std::expected<std::string, std::string> regular_file_named(const std::string& file_path) {
  const auto found = platform::find_by_page_name(file_path);
  if (!found) {
    if (found.error() == platform::NameLookupFailure::ambiguous)
      return open_failure(std::string(platform::AMBIGUOUS_NAME_TEXT));
    return std::unexpected(std::string(kFileNotFound));
  }
  struct stat info {};
  if (::stat(found->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::unexpected(std::string(kFileNotFound));
  return *found;
}

// Opens the file once, without waiting (a named pipe put in its place since the check would
// otherwise hold the call until a writer comes), and checks what was opened, not the name.
std::expected<ImageFile, std::string> open_image_file(const std::string& real_path, const std::string& file_path) {
  auto file = platform::open_for_reading(real_path);
  if (!file)
    return open_failure("Failed to open file \"" + text::lossy_utf8(file_path) + "\": " +
                        platform::system_error_text(file.error()));
  struct stat info {};
  if (::fstat(file->get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::unexpected(std::string(kFileNotFound));
  platform::clear_non_blocking(file->get());
  return std::move(*file);
}

// The decoder the name's lower-cased extension names.
std::expected<ImageDecoder, std::string> decoder_for_name(const std::string& file_path) {
  std::string lower;
  if (const auto decoder = raster_decoder_named(file_path, &lower)) return *decoder;
  return std::unexpected("Unsupported format for thumbnail: " + lower);
}

std::expected<FittedImage, std::string> fit_open_image(const ImageFile& file, const std::string& file_path,
                                                       ImageDecoder decoder, std::stop_token closing = {});

}  // namespace

std::expected<ImageDecoder, std::string> thumbnail_decoder_for(const std::string& file_path) {
  if (auto real = regular_file_named(file_path); !real) return std::unexpected(real.error());
  return decoder_for_name(file_path);
}

std::expected<FittedImage, std::string> fit_image_file(const std::string& file_path, ImageDecoder decoder) {
  const auto real = regular_file_named(file_path);
  if (!real) return std::unexpected(real.error());
  const auto file = open_image_file(*real, file_path);
  if (!file) return std::unexpected(file.error());
  return fit_open_image(*file, file_path, decoder);
}

namespace {

std::expected<FittedImage, std::string> fit_open_image(const ImageFile& file, const std::string& file_path,
                                                       ImageDecoder decoder, std::stop_token closing) {
  FitRequest request{fit_into_thumbnail_box, false, true, nullptr};
  request.stop = std::move(closing);
  auto fitted = decode_fitted(file.get(), file_path, decoder, request, true);
  if (!fitted) return open_failure(fitted.error().reason);
  return std::move(*fitted);
}

// The fitted image as JPEG; the library's reason when it fails (asked again alone, like a decode).
std::expected<std::string, std::string> encoded_jpeg(const FittedImage& fitted) {
  for (const auto mode : {DecodeTurn::Mode::beside_others, DecodeTurn::Mode::alone}) {
    DecodeTurn turn(decode_budget(), mode);
    std::string jpeg;
    {
      Image memory(vips_image_new_from_memory(fitted.pixels.data(), fitted.pixels.size(), fitted.width, fitted.height,
                                              fitted.bands, VIPS_FORMAT_UCHAR));
      VipsImage* tagged = nullptr;
      void* data = nullptr;
      size_t size = 0;
      if (memory && vips_copy(memory.get(), &tagged, "interpretation",
                              fitted.bands == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB, nullptr) == 0) {
        const Image encodable(tagged);
        if (vips_jpegsave_buffer(encodable.get(), &data, &size, "Q", THUMBNAIL_JPEG_QUALITY, "strip", TRUE, nullptr) ==
            0) {
          jpeg.assign(static_cast<const char*>(data), size);
          g_free(data);
          return jpeg;
        }
      }
    }
    if (turn.alone()) return std::unexpected(library_error(turn));
  }
  return std::unexpected(std::string("unknown error"));
}

}  // namespace

std::expected<std::string, std::string> get_file_thumbnail(const std::string& file_path, std::stop_token closing) {
  // The path is looked at once; from then on only the descriptor opened from it is used.
  const auto real = regular_file_named(file_path);
  if (!real) return std::unexpected(real.error());
  const auto decoder = decoder_for_name(file_path);
  if (!decoder) return std::unexpected(decoder.error());
  const auto file = open_image_file(*real, file_path);
  if (!file) return std::unexpected(file.error());
  auto fitted = fit_open_image(*file, file_path, *decoder, std::move(closing));
  if (!fitted) return std::unexpected(fitted.error());

  const auto jpeg = encoded_jpeg(*fitted);
  if (!jpeg) return std::unexpected("Failed to encode thumbnail: " + jpeg.error());
  gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(jpeg->data()), jpeg->size());
  std::string url = "data:image/jpeg;base64,";
  url += base64;
  g_free(base64);
  return url;
}

}  // namespace tovrin::commands
