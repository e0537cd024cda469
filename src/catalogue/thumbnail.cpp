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
using Region = platform::Owned<VipsRegion, g_object_unref>;

// libvips keeps one error buffer for the whole process. Thumbnails are made one at a time under
// this lock, so the text answered for a failure is the one this file caused.
std::mutex& vips_lock() {
  static std::mutex lock;
  return lock;
}

// libvips's PNG loader gives its reason for refusing a file ("Not a PNG file", "not enough
// data") as a warning of the library's log domain and leaves the error buffer empty. While one of
// these lives the warnings are kept instead of printed, to stand in for that buffer. Decoder
// threads may warn too, hence the lock; only one exists at a time, under the libvips lock.
class LibraryWarnings {
 public:
  LibraryWarnings()
      : handler_(g_log_set_handler("VIPS",
                                   static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL |
                                                               G_LOG_FLAG_RECURSION),
                                   &LibraryWarnings::keep, this)) {}
  ~LibraryWarnings() { g_log_remove_handler("VIPS", handler_); }
  LibraryWarnings(const LibraryWarnings&) = delete;
  LibraryWarnings& operator=(const LibraryWarnings&) = delete;

  std::string text() const {
    std::lock_guard guard(lock_);
    return text_;
  }

 private:
  static void keep(const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
    auto* warnings = static_cast<LibraryWarnings*>(self);
    std::lock_guard guard(warnings->lock_);
    warnings->text_ += message != nullptr ? message : "";
    warnings->text_ += '\n';
  }

  guint handler_;
  mutable std::mutex lock_;
  std::string text_;
};

// The library's own description of the last failure, its lines joined into one; `warnings` when
// the error buffer holds nothing. A line said twice (the loaders read the header twice) is kept once.
std::string library_error(std::string_view warnings = {}) {
  std::string text = vips_error_buffer();
  vips_error_clear();
  if (text.empty()) text = warnings;
  std::string joined;
  std::vector<std::string_view> seen;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = std::string_view(text).substr(start, end - start);
    if (!line.empty() && std::find(seen.begin(), seen.end(), line) == seen.end()) {
      if (!joined.empty()) joined += "; ";
      joined += line;
      seen.push_back(line);
    }
    start = end + 1;
  }
  return joined.empty() ? "unknown error" : joined;
}

std::unexpected<std::string> open_failure(const std::string& description) {
  return std::unexpected(std::string(kOpenFailure) + description);
}

// How much larger than the fitted image a reduced decode must stay, along each side, so that the
// area averaging that follows sees enough detail to match a full decode. At 1/8 every decoded
// pixel is the mean of one 8 × 8 block, which is exact but coarse: output pixels whose edges cut
// through blocks need at least three blocks per side. At 1/2 and 1/4 the decoder rebuilds the
// pixels from the lower frequencies only, which twice the fitted size keeps out of sight.
constexpr double kEighthScaleMargin = 3.0;
constexpr double kReducedDecodeMargin = 2.0;

// JPEG can decode at 1/2, 1/4 or 1/8 straight from the DCT coefficients.
int jpeg_shrink_for(int width, int height, PixelSize fitted) {
  for (int shrink : {8, 4, 2}) {
    const double margin = shrink == 8 ? kEighthScaleMargin : kReducedDecodeMargin;
    if (width / static_cast<double>(shrink) >= margin * fitted.width &&
        height / static_cast<double>(shrink) >= margin * fitted.height)
      return shrink;
  }
  return 1;
}

// Pulls the image's rows top to bottom (the decoder streams them; the whole image is never held
// in memory) into the resampler. Returns false when the library fails to decode.
template <typename Sample>
bool resample_rows(VipsImage* image, RowResampler& resampler) {
  const int width = image->Xsize;
  const int height = image->Ysize;
  const Region region(vips_region_new(image));
  if (!region) return false;
  constexpr int kStripRows = 64;
  for (int top = 0; top < height; top += kStripRows) {
    VipsRect strip{0, top, width, std::min(kStripRows, height - top)};
    if (vips_region_prepare(region.get(), &strip) != 0) return false;
    for (int y = top; y < top + strip.height; ++y) {
      if (!resampler.uses_row(y)) continue;
      resampler.add_row(y, reinterpret_cast<const Sample*>(VIPS_REGION_ADDR(region.get(), 0, y)), image->Bands);
    }
  }
  return true;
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
                                                       ImageDecoder decoder);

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
                                                       ImageDecoder decoder) {
  std::lock_guard guard(vips_lock());
  if (!start_image_library()) return open_failure(library_error());
  vips_error_clear();
  const LibraryWarnings warnings;

  ImageSource source{file.get(), decoder, {}};
  if (decoder == ImageDecoder::webp) {
    auto contents = read_webp_data(file.get(), file_path, THUMBNAIL_DECODE_LIMIT);
    if (!contents) return open_failure(contents.error());
    source.contents = std::move(*contents);
  }
  OwnedImage image = open_image(source);
  if (!image) return open_failure(library_error(warnings.text()));
  std::uint64_t needed = decoded_bytes(image.get());
  if (decoder == ImageDecoder::jpeg) needed += jpeg_coefficient_buffer_bytes(file.get());
  if (needed > THUMBNAIL_DECODE_LIMIT) {
    return open_failure("Memory limit exceeded: decoding needs " + std::to_string(needed) +
                        " bytes, more than the limit of " + std::to_string(THUMBNAIL_DECODE_LIMIT));
  }
  const int width = image->Xsize;
  const int height = image->Ysize;
  const PixelSize fitted = fit_into_thumbnail_box(width, height);

  // A reduced decode gives the same thumbnail at a fraction of the work. WebP's scaler
  // premultiplies alpha and divides it out again, which loses the colour stored under
  // (nearly) transparent pixels, so WebP images with alpha are decoded at full size.
  double extent_x = width;
  double extent_y = height;
  if (decoder == ImageDecoder::jpeg) {
    if (const int shrink = jpeg_shrink_for(width, height, fitted); shrink > 1) {
      image = open_image(source, shrink);
      if (!image) return open_failure(library_error(warnings.text()));
      extent_x = static_cast<double>(width) / shrink;
      extent_y = static_cast<double>(height) / shrink;
    }
  } else if (decoder == ImageDecoder::webp && image->Bands == 3) {
    const double scale = kReducedDecodeMargin *
                         std::max(static_cast<double>(fitted.width) / width, static_cast<double>(fitted.height) / height);
    if (scale < 0.5) {
      image = open_image(source, 1, scale);
      if (!image) return open_failure(library_error(warnings.text()));
      extent_x = image->Xsize;  // the scaler maps the whole picture onto its output
      extent_y = image->Ysize;
    }
  }

  if (image->Type == VIPS_INTERPRETATION_CMYK) {
    VipsImage* rgb = nullptr;
    if (vips_colourspace(image.get(), &rgb, VIPS_INTERPRETATION_sRGB, nullptr) != 0)
      return open_failure(library_error(warnings.text()));
    image.reset(rgb);
  }

  // Grey, grey with alpha → grey; RGB, RGB with alpha → RGB. Alpha is left out of the sums.
  const int bands = image->Bands <= 2 ? 1 : 3;
  const VipsBandFormat format = image->BandFmt;
  const bool floating = format == VIPS_FORMAT_FLOAT || format == VIPS_FORMAT_DOUBLE;
  if (format != VIPS_FORMAT_UCHAR && format != VIPS_FORMAT_USHORT && format != VIPS_FORMAT_FLOAT) {
    VipsImage* cast = nullptr;
    if (vips_cast(image.get(), &cast, VIPS_FORMAT_FLOAT, nullptr) != 0)
      return open_failure(library_error(warnings.text()));
    image.reset(cast);
  }

  RowResampler resampler(image->Xsize, image->Ysize, fitted.width, fitted.height, extent_x, extent_y, bands);
  bool decoded = false;
  switch (image->BandFmt) {
    case VIPS_FORMAT_UCHAR: decoded = resample_rows<std::uint8_t>(image.get(), resampler); break;
    case VIPS_FORMAT_USHORT: decoded = resample_rows<std::uint16_t>(image.get(), resampler); break;
    default: decoded = resample_rows<float>(image.get(), resampler); break;
  }
  if (!decoded) return open_failure(library_error(warnings.text()));
  const std::vector<double>& sums = resampler.sums();

  // 16-bit samples scale by 255/65535; floating-point colour runs from 0 to 1.
  const double to_8_bit = format == VIPS_FORMAT_USHORT ? 1.0 / 257.0 : floating ? 255.0 : 1.0;
  FittedImage result{fitted.width, fitted.height, bands, std::vector<std::uint8_t>(sums.size())};
  for (size_t i = 0; i < sums.size(); ++i)
    result.pixels[i] = static_cast<std::uint8_t>(std::clamp(std::round(sums[i] * to_8_bit), 0.0, 255.0));
  return result;
}

}  // namespace

std::expected<std::string, std::string> get_file_thumbnail(const std::string& file_path) {
  // The path is looked at once; from then on only the descriptor opened from it is used.
  const auto real = regular_file_named(file_path);
  if (!real) return std::unexpected(real.error());
  const auto decoder = decoder_for_name(file_path);
  if (!decoder) return std::unexpected(decoder.error());
  const auto file = open_image_file(*real, file_path);
  if (!file) return std::unexpected(file.error());
  auto fitted = fit_open_image(*file, file_path, *decoder);
  if (!fitted) return std::unexpected(fitted.error());

  std::lock_guard guard(vips_lock());
  Image memory(vips_image_new_from_memory(fitted->pixels.data(), fitted->pixels.size(), fitted->width,
                                          fitted->height, fitted->bands, VIPS_FORMAT_UCHAR));
  VipsImage* tagged = nullptr;
  void* jpeg = nullptr;
  size_t jpeg_size = 0;
  if (!memory ||
      vips_copy(memory.get(), &tagged, "interpretation",
                fitted->bands == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
    return std::unexpected("Failed to encode thumbnail: " + library_error());
  }
  Image encodable(tagged);
  if (vips_jpegsave_buffer(encodable.get(), &jpeg, &jpeg_size, "Q", THUMBNAIL_JPEG_QUALITY, "strip", TRUE,
                           nullptr) != 0) {
    return std::unexpected("Failed to encode thumbnail: " + library_error());
  }
  gchar* base64 = g_base64_encode(static_cast<const guchar*>(jpeg), jpeg_size);
  g_free(jpeg);
  std::string url = "data:image/jpeg;base64,";
  url += base64;
  g_free(base64);
  return url;
}

}  // namespace tovrin::commands
