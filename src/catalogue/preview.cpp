#include "catalogue/preview.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "catalogue/image_source.hpp"
#include "platform/name_lookup.hpp"

namespace tovrin::commands {

// ---------------------------------------------------------------------------------------------
// Cache.

std::shared_ptr<const Preview> PreviewCache::find(const Key& key) {
  std::lock_guard guard(lock_);
  const auto found = by_path_.find(key.path);
  if (found == by_path_.end()) return nullptr;
  const auto entry = found->second;
  if (entry->key.size != key.size || entry->key.mtime_ns != key.mtime_ns) {
    drop(entry);  // the file has changed since: this preview is of no use any more
    return nullptr;
  }
  order_.splice(order_.begin(), order_, entry);
  return entry->preview;
}

void PreviewCache::keep(const Key& key, std::shared_ptr<const Preview> preview) {
  if (!preview) return;
  const std::size_t size = preview->bytes.size();
  std::lock_guard guard(lock_);
  if (const auto found = by_path_.find(key.path); found != by_path_.end()) drop(found->second);
  if (size > max_bytes_ || max_entries_ == 0) return;
  order_.push_front(Entry{key, std::move(preview)});
  by_path_[key.path] = order_.begin();
  bytes_ += size;
  while (bytes_ > max_bytes_ || order_.size() > max_entries_) drop(std::prev(order_.end()));
}

std::size_t PreviewCache::bytes() const {
  std::lock_guard guard(lock_);
  return bytes_;
}

void PreviewCache::drop(std::list<Entry>::iterator entry) {
  bytes_ -= entry->preview->bytes.size();
  by_path_.erase(entry->key.path);
  order_.erase(entry);
}

// ---------------------------------------------------------------------------------------------
// Previews.

namespace {

constexpr int kJpegQuality = 80;
constexpr int kWebpQuality = 80;

// JPEG decodes at 1/2, 1/4 or 1/8 straight from its DCT coefficients: the largest of these that
// still leaves the long side at least as long as the preview's.
int jpeg_shrink_for(int long_side, int target) {
  for (int shrink : {8, 4, 2}) {
    if (long_side / shrink >= target) return shrink;
  }
  return 1;
}

std::uint64_t reduced_bytes(const VipsImage* image, double scale) {
  const auto side = [scale](int length) { return static_cast<std::uint64_t>(std::max(1.0, length * scale + 1)); };
  return side(image->Xsize) * side(image->Ysize) * static_cast<std::uint64_t>(image->Bands) *
         vips_format_sizeof(image->BandFmt);
}

template <typename Make>
OwnedImage run(Make&& make) {
  VipsImage* out = nullptr;
  if (make(&out) != 0) {
    if (out != nullptr) g_object_unref(out);
    return nullptr;
  }
  return OwnedImage(out);
}

std::expected<std::string, AssetFailure> encoded(VipsImage* image, bool alpha) {
  void* data = nullptr;
  size_t size = 0;
  const int status = alpha ? vips_webpsave_buffer(image, &data, &size, "Q", kWebpQuality, "strip", TRUE, nullptr)
                           : vips_jpegsave_buffer(image, &data, &size, "Q", kJpegQuality, "strip", TRUE, nullptr);
  if (status != 0) return std::unexpected(AssetFailure::not_decodable);
  std::string bytes(static_cast<const char*>(data), size);
  g_free(data);
  return bytes;
}

// The preview of an open raster file, or null when the image is small enough to be served as it
// is. Failures leave their text in libvips's error buffer, which nobody reads: the page falls back
// to the thumbnail command, which says what went wrong.
std::expected<std::shared_ptr<const Preview>, AssetFailure> make_preview(int fd, const std::string& path,
                                                                         ImageDecoder decoder,
                                                                         const PreviewLimits& limits) {
  if (!start_image_library()) return std::unexpected(AssetFailure::not_decodable);
  ImageSource source{fd, decoder, {}};
  if (decoder == ImageDecoder::webp) {
    auto contents = read_webp_data(fd, path, limits.decode_bytes);
    if (!contents) {
      return std::unexpected(contents.error().starts_with("Memory limit") ? AssetFailure::too_large
                                                                          : AssetFailure::not_decodable);
    }
    source.contents = std::move(*contents);
  }
  OwnedImage header = open_image(source);
  if (!header) return std::unexpected(AssetFailure::not_decodable);
  const int width = header->Xsize;
  const int height = header->Ysize;
  const int long_side = std::max(width, height);
  if (long_side <= limits.long_side) return nullptr;
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > limits.pixels)
    return std::unexpected(AssetFailure::too_large);

  // What the decoder will hold, at the scale it decodes at.
  int shrink = 1;
  double scale = 1.0;
  std::uint64_t needed = 0;
  switch (decoder) {
    case ImageDecoder::jpeg:
      shrink = jpeg_shrink_for(long_side, limits.long_side);
      needed = jpeg_coefficient_buffer_bytes(fd) + reduced_bytes(header.get(), 1.0 / shrink);
      break;
    case ImageDecoder::png:
      // Rows stream through the resize; only an interlaced image is decoded whole first.
      if (int interlaced = 0; vips_image_get_typeof(header.get(), "interlaced") != 0 &&
                              vips_image_get_int(header.get(), "interlaced", &interlaced) == 0 && interlaced != 0)
        needed = decoded_bytes(header.get());
      break;
    case ImageDecoder::webp:
      scale = static_cast<double>(limits.long_side) / long_side;
      needed = source.contents.size() + reduced_bytes(header.get(), scale);
      break;
  }
  if (needed > limits.decode_bytes) return std::unexpected(AssetFailure::too_large);

  OwnedImage image = shrink != 1 || scale != 1.0 ? open_image(source, shrink, scale) : std::move(header);
  if (!image) return std::unexpected(AssetFailure::not_decodable);
  if (image->Type == VIPS_INTERPRETATION_CMYK) {
    image = run([&](VipsImage** out) { return vips_colourspace(image.get(), out, VIPS_INTERPRETATION_sRGB, nullptr); });
    if (!image) return std::unexpected(AssetFailure::not_decodable);
  }
  // The remaining reduction, alpha premultiplied while pixels are averaged and kept as a band.
  OwnedImage fitted = run([&](VipsImage** out) {
    return vips_thumbnail_image(image.get(), out, limits.long_side, "height", limits.long_side, "size", VIPS_SIZE_DOWN,
                                "no_rotate", TRUE, nullptr);
  });
  // Decoded here, from the one pass over the file; turning it upright needs the whole image.
  OwnedImage decoded = fitted ? OwnedImage(vips_image_copy_memory(fitted.get())) : nullptr;
  if (!decoded) return std::unexpected(AssetFailure::not_decodable);
  // A camera records how it was held; the page turns a photo served as it is upright by it.
  OwnedImage upright = run([&](VipsImage** out) { return vips_autorot(decoded.get(), out, nullptr); });
  if (!upright) return std::unexpected(AssetFailure::not_decodable);

  const bool alpha = vips_image_hasalpha(upright.get()) != FALSE;
  auto bytes = encoded(upright.get(), alpha);
  if (!bytes) return std::unexpected(bytes.error());
  auto preview = std::make_shared<Preview>();
  preview->bytes = std::move(*bytes);
  preview->media_type = alpha ? "image/webp" : "image/jpeg";
  preview->width = upright->Xsize;
  preview->height = upright->Ysize;
  return preview;
}

}  // namespace

std::expected<AssetAnswer, AssetFailure> open_asset(std::string_view page_path, PreviewCache& cache,
                                                    const PreviewLimits& limits) {
  AssetAnswer answer;
  answer.path = platform::path_on_disk(page_path);
  if (!g_path_is_absolute(answer.path.c_str())) return std::unexpected(AssetFailure::not_found);
  auto file = platform::open_for_reading(answer.path);
  if (!file) {
    const int error = file.error();
    const bool missing = error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG;
    return std::unexpected(missing ? AssetFailure::not_found : AssetFailure::unreadable);
  }
  struct stat info {};
  if (::fstat(file->get(), &info) != 0) return std::unexpected(AssetFailure::unreadable);
  if (!S_ISREG(info.st_mode)) return std::unexpected(AssetFailure::not_found);
  platform::clear_non_blocking(file->get());
  answer.size = static_cast<std::uint64_t>(info.st_size);

  if (const auto decoder = raster_decoder_named(answer.path)) {
    const PreviewCache::Key key{answer.path, answer.size,
                                static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
    answer.preview = cache.find(key);
    if (!answer.preview) {
      auto made = make_preview(file->get(), answer.path, *decoder, limits);
      if (!made) return std::unexpected(made.error());
      answer.preview = std::move(*made);
      cache.keep(key, answer.preview);
    }
    if (answer.preview) return answer;
    // Small enough: the file itself, from its start again.
    if (::lseek(file->get(), 0, SEEK_SET) != 0) return std::unexpected(AssetFailure::unreadable);
  }
  answer.file = std::move(*file);
  return answer;
}

}  // namespace tovrin::commands
