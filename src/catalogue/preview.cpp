#include "catalogue/preview.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>

#include "catalogue/image_source.hpp"
#include "platform/name_lookup.hpp"
#include "platform/owned.hpp"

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

using Image = platform::Owned<VipsImage, g_object_unref>;

// The preview's pixels turned upright (a camera records how it was held; the page turns a photo
// served as it is upright by it) and encoded: JPEG, or WebP with its alpha.
std::expected<std::shared_ptr<const Preview>, AssetFailure> encoded(const FittedImage& fitted,
                                                                    const PreviewLimits& limits) {
  const DecodeTurn turn(limits.budget ? *limits.budget : decode_budget(), DecodeTurn::Mode::beside_others);
  const bool alpha = fitted.bands == 2 || fitted.bands == 4;
  Image memory(vips_image_new_from_memory(fitted.pixels.data(), fitted.pixels.size(), fitted.width, fitted.height,
                                          fitted.bands, VIPS_FORMAT_UCHAR));
  if (!memory) return std::unexpected(AssetFailure::not_decodable);
  VipsImage* raw = nullptr;
  if (vips_copy(memory.get(), &raw, "interpretation", fitted.bands <= 2 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB,
                nullptr) != 0)
    return std::unexpected(AssetFailure::not_decodable);
  const Image tagged(raw);
  vips_image_set_int(tagged.get(), VIPS_META_ORIENTATION, fitted.orientation);
  VipsImage* turned = nullptr;
  if (vips_autorot(tagged.get(), &turned, nullptr) != 0) return std::unexpected(AssetFailure::not_decodable);
  const Image upright(turned);
  void* data = nullptr;
  size_t size = 0;
  const int status = alpha ? vips_webpsave_buffer(upright.get(), &data, &size, "Q", kWebpQuality, "strip", TRUE, nullptr)
                           : vips_jpegsave_buffer(upright.get(), &data, &size, "Q", kJpegQuality, "strip", TRUE, nullptr);
  if (status != 0) return std::unexpected(AssetFailure::not_decodable);
  auto preview = std::make_shared<Preview>();
  preview->bytes.assign(static_cast<const char*>(data), size);
  g_free(data);
  preview->media_type = alpha ? "image/webp" : "image/jpeg";
  preview->width = upright->Xsize;
  preview->height = upright->Ysize;
  return preview;
}

// The preview of an open raster file, or null when the file is small enough to be served as it
// is. Failures leave no text: the page falls back to the thumbnail command, which says what went
// wrong.
std::expected<std::shared_ptr<const Preview>, AssetFailure> make_preview(int fd, const std::string& path,
                                                                         ImageDecoder decoder, std::uint64_t file_size,
                                                                         const PreviewLimits& limits) {
  FitRequest request;
  request.size = [&limits, file_size](int width, int height) -> PixelSize {
    const int long_side = std::max(width, height);
    if (long_side <= limits.long_side && file_size <= limits.file_itself_bytes) return {0, 0};
    if (long_side <= limits.long_side) return {width, height};
    const double ratio = static_cast<double>(limits.long_side) / long_side;
    const auto side = [ratio](int length) { return static_cast<int>(std::max(1.0, std::round(length * ratio))); };
    return {side(width), side(height)};
  };
  request.keep_alpha = true;
  request.budget = limits.budget;
  auto fitted = decode_fitted(fd, path, decoder, request, false);
  if (!fitted) return std::unexpected(fitted.error().too_large ? AssetFailure::too_large : AssetFailure::not_decodable);
  if (fitted->width == 0) return nullptr;
  return encoded(*fitted, limits);
}

}  // namespace

std::expected<AssetAnswer, AssetFailure> open_asset(std::string_view page_path, PreviewCache& cache,
                                                    const PreviewLimits& limits) {
  AssetAnswer answer;
  answer.path = platform::path_on_disk(page_path);
  if (answer.path.find('\0') != std::string::npos || !g_path_is_absolute(answer.path.c_str()))
    return std::unexpected(AssetFailure::not_found);
  const auto failure = [](int error) {
    const bool missing = error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG;
    return std::unexpected(missing ? AssetFailure::not_found : AssetFailure::unreadable);
  };
  // What is there, links followed, before anything is opened: opening a named pipe releases a
  // writer waiting on it, and a device sees every open.
  struct stat there {};
  if (::stat(answer.path.c_str(), &there) != 0) return failure(errno);
  if (!S_ISREG(there.st_mode)) return std::unexpected(AssetFailure::not_found);
  auto file = platform::open_for_reading(answer.path);
  if (!file) return failure(file.error());
  // And what was opened: the name may have been given to something else meanwhile.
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
      auto made = make_preview(file->get(), answer.path, *decoder, answer.size, limits);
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
