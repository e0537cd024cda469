#include "catalogue/image_source.hpp"

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <span>
#include <vector>

#include "catalogue/resampler.hpp"
#include "platform/byte_order.hpp"
#include "platform/file_reader.hpp"
#include "platform/system_error.hpp"
#include "platform/unicode_text.hpp"

namespace tovrin::commands {

std::optional<ImageDecoder> raster_decoder_named(const std::string& file_path, std::string* lower_extension) {
  const std::string name = text::lossy_utf8(std::filesystem::path(file_path).filename().native());
  std::string_view stem;
  std::string_view extension;
  const std::string lower = text::split_extension(name, stem, extension) ? text::to_lower(extension) : "";
  if (lower_extension) *lower_extension = lower;
  if (lower == "jpg" || lower == "jpeg") return ImageDecoder::jpeg;
  if (lower == "png") return ImageDecoder::png;
  if (lower == "webp") return ImageDecoder::webp;
  return std::nullopt;
}

bool start_image_library() {
  static const bool started = [] {
    if (VIPS_INIT("tovrin") != 0) return false;
    vips_cache_set_max(0);
    // Fixed bounds for the allocator. Left to itself it raises them after every large block a
    // decoder frees, up to keeping 64 MiB at the top of each thread's arena, where giving memory
    // back when the decodes are done cannot reach it. Strips of rows (a few MiB) are reused from
    // the arenas; blocks of 16 MiB or more (a decoder's coefficients) are mapped for themselves
    // and go back to the system when freed, and so does an arena's top beyond 4 MiB.
    mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
    return true;
  }();
  return started;
}

namespace {

using Source = platform::Owned<VipsSource, g_object_unref>;

// A new reader over the descriptor from its first byte. libvips reads through a copy of the
// descriptor, which shares the file position, so each reader starts by going back to the start.
Source source_from_start(int fd) {
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    vips_error("tovrin", "%s", g_strerror(errno));
    return nullptr;
  }
  return Source(vips_source_new_from_descriptor(fd));
}

}  // namespace

OwnedImage open_image(const ImageSource& source, int shrink, double scale) {
  VipsImage* out = nullptr;
  int status = -1;
  Source reader;
  if (source.decoder != ImageDecoder::webp) {
    reader = source_from_start(source.fd);
    if (!reader) return nullptr;
  }
  switch (source.decoder) {
    case ImageDecoder::jpeg:
      status = vips_jpegload_source(reader.get(), &out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                    VIPS_FAIL_ON_TRUNCATED, "shrink", shrink, nullptr);
      break;
    case ImageDecoder::png:
      status = vips_pngload_source(reader.get(), &out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                   VIPS_FAIL_ON_TRUNCATED, nullptr);
      break;
    case ImageDecoder::webp:
      status = vips_webpload_buffer(const_cast<char*>(source.contents.data()), source.contents.size(), &out,
                                    "access", VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_TRUNCATED, "scale",
                                    scale, nullptr);
      break;
  }
  if (status != 0) {
    if (out != nullptr) g_object_unref(out);
    return nullptr;
  }
  return OwnedImage(out);
}

// A WebP file's data, read once into the buffer that libvips decodes from. When the file starts
// with a RIFF header naming WebP, its data end where the header's size says (libwebp ignores
// what follows). The decode limit holds for the data as it does for the pixels decoded from
// them: larger data are refused before they are read, so a huge file named .webp costs nothing.
// The error is the I/O failure's or the limit's text.
std::expected<std::string, std::string> read_webp_data(int fd, const std::string& path, std::uint64_t limit) {
  const auto io_failure = [&path](const char* what, int error) {
    return std::unexpected(std::string(what) + " \"" + text::lossy_utf8(path) + "\": " +
                           platform::system_error_text(error));
  };
  if (::lseek(fd, 0, SEEK_SET) != 0) return io_failure("Failed to read from file", errno);
  struct stat info{};
  if (::fstat(fd, &info) != 0) return io_failure("Failed to read from file", errno);

  // Reads up to `count` more bytes onto the end of `bytes`, stopping early at the end of the file;
  // the errno of a failed read, or 0.
  const auto read_more = [fd](std::string& bytes, std::uint64_t count) {
    const size_t start = bytes.size();
    bytes.resize(start + count);
    const auto got = platform::read_fully(fd, std::as_writable_bytes(std::span(bytes).subspan(start)));
    bytes.resize(start + got.count);
    return got.error;
  };

  constexpr size_t RIFF_HEADER = 12;
  std::string data;
  if (const int error = read_more(data, RIFF_HEADER); error != 0) return io_failure("Failed to read from file", error);
  std::uint64_t length = std::max<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), data.size());
  if (data.size() == RIFF_HEADER && data.starts_with("RIFF") && data.ends_with("WEBP")) {
    const std::uint64_t riff_size = platform::little_endian_32(platform::bytes_of(data), 4);
    length = std::min(length, riff_size + 8);
  }
  if (length > limit) {
    return std::unexpected("Memory limit exceeded: reading needs " + std::to_string(length) +
                           " bytes, more than the limit of " + std::to_string(limit));
  }
  if (length > data.size()) {
    data.reserve(length);
    if (const int error = read_more(data, length - data.size()); error != 0)
      return io_failure("Failed to read from file", error);
  } else {
    data.resize(length);
  }
  return data;
}

// Bytes the decoder's full-size output would take: every band at its own sample size.
std::uint64_t decoded_bytes(const VipsImage* image) {
  return static_cast<std::uint64_t>(image->Xsize) * static_cast<std::uint64_t>(image->Ysize) *
         static_cast<std::uint64_t>(image->Bands) * vips_format_sizeof(image->BandFmt);
}

// The buffer libjpeg fills before the pixels of a JPEG that comes in several scans (progressive,
// or with components in scans of their own): every DCT coefficient of the whole image, one
// block of 8 × 8 two-byte coefficients per 8 × 8 pixels of each component, its size counted in
// blocks rounded up to the component's sampling factors. A reduced decode still needs it whole.
// 0 for a JPEG decoded in one scan, or when the header up to the first scan cannot be read.
std::uint64_t jpeg_coefficient_buffer_bytes(int fd) {
  const auto read_at = [fd](std::uint64_t offset, unsigned char* into, std::size_t count) {
    for (std::size_t done = 0; done < count;) {
      const ssize_t got = ::pread(fd, into + done, count - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  };
  constexpr std::uint64_t kBlockBytes = 64 * 2;
  struct Component {
    unsigned horizontal = 1;
    unsigned vertical = 1;
  };
  std::vector<Component> components;
  std::uint64_t width = 0, height = 0;
  bool progressive = false;

  unsigned char start[2];
  if (!read_at(0, start, 2) || start[0] != 0xFF || start[1] != 0xD8) return 0;
  for (std::uint64_t at = 2;;) {
    unsigned char marker[4];
    if (!read_at(at, marker, 2) || marker[0] != 0xFF) return 0;
    if (marker[1] == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker[1] == 0x01 || (marker[1] >= 0xD0 && marker[1] <= 0xD7)) {  // no length field
      at += 2;
      continue;
    }
    if (marker[1] == 0xD9 || !read_at(at + 2, marker + 2, 2)) return 0;
    const unsigned length = marker[2] << 8 | marker[3];
    if (length < 2) return 0;
    const unsigned char m = marker[1];
    const bool start_of_frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (start_of_frame) {
      // Sample precision, height, width, component count, then three bytes per component.
      unsigned char frame[6 + 3 * 255];
      if (length < 8 || length - 2 > sizeof frame || !read_at(at + 4, frame, length - 2)) return 0;
      progressive = m == 0xC2 || m == 0xC6 || m == 0xCA || m == 0xCE;
      height = frame[1] << 8 | frame[2];
      width = frame[3] << 8 | frame[4];
      const unsigned count = frame[5];
      if (length - 8 < 3 * count) return 0;
      components.clear();
      for (unsigned i = 0; i < count; ++i) {
        const unsigned factors = frame[6 + 3 * i + 1];
        components.push_back({std::max(1u, factors >> 4), std::max(1u, factors & 0x0F)});
      }
    } else if (m == 0xDA) {  // the first scan: the header ends here
      unsigned char in_scan = 0;
      if (components.empty() || !read_at(at + 4, &in_scan, 1)) return 0;
      if (!progressive && in_scan >= components.size()) return 0;
      unsigned max_h = 1, max_v = 1;
      for (const Component& c : components) {
        max_h = std::max(max_h, c.horizontal);
        max_v = std::max(max_v, c.vertical);
      }
      const auto blocks = [](std::uint64_t pixels, unsigned factor, unsigned max_factor) {
        const std::uint64_t in_blocks = (pixels * factor + 8 * max_factor - 1) / (8 * max_factor);
        return (in_blocks + factor - 1) / factor * factor;
      };
      std::uint64_t total = 0;
      for (const Component& c : components)
        total += blocks(width, c.horizontal, max_h) * blocks(height, c.vertical, max_v) * kBlockBytes;
      return total;
    }
    at += 2 + length;
  }
}

// ---------------------------------------------------------------------------------------------
// Turns.

std::uint64_t DecodeBudget::peak() const {
  std::lock_guard guard(lock_);
  return peak_;
}

DecodeBudget& decode_budget() {
  // Never destroyed: decodes still running on worker threads when the program exits use it
  // until the process is gone.
  static DecodeBudget* const budget = new DecodeBudget(DECODE_MEMORY_BUDGET);
  return *budget;
}

DecodeTurn::DecodeTurn(DecodeBudget& budget, Mode mode, std::stop_token stop)
    : budget_(budget), mode_(mode), stop_(std::move(stop)) {
  std::unique_lock guard(budget_.lock_);
  if (mode_ == Mode::alone) {
    ++budget_.waiting_alone_;
    taken_ = budget_.changed_.wait(guard, stop_, [this] { return !budget_.alone_ && budget_.sharing_ == 0; });
    --budget_.waiting_alone_;
    if (!taken_) {
      budget_.changed_.notify_all();
      return;
    }
    budget_.alone_ = true;
    // What the others left in the buffer is not this decode's.
    vips_error_clear();
  } else {
    taken_ = budget_.changed_.wait(guard, stop_, [this] { return !budget_.alone_ && budget_.waiting_alone_ == 0; });
    if (taken_) ++budget_.sharing_;
  }
}

bool DecodeTurn::hold(std::uint64_t bytes) {
  if (!taken_) return false;
  bytes = std::min(bytes, budget_.capacity_);
  std::unique_lock guard(budget_.lock_);
  // Given back first: a turn that waits holds nothing, so two turns never wait for each other.
  budget_.held_ -= held_;
  held_ = 0;
  budget_.changed_.notify_all();
  if (!budget_.changed_.wait(guard, stop_, [&] { return budget_.held_ + bytes <= budget_.capacity_; })) return false;
  budget_.held_ += bytes;
  held_ = bytes;
  budget_.peak_ = std::max(budget_.peak_, budget_.held_);
  return true;
}

DecodeTurn::~DecodeTurn() {
  if (!taken_) return;
  // This thread's buffers of decoded pixels, which libvips would keep for its next decode.
  vips_thread_shutdown();
  bool idle = false;
  {
    std::lock_guard guard(budget_.lock_);
    budget_.held_ -= held_;
    if (mode_ == Mode::alone) {
      budget_.alone_ = false;
    } else {
      --budget_.sharing_;
    }
    idle = budget_.sharing_ == 0 && !budget_.alone_ && budget_.waiting_alone_ == 0;
    budget_.changed_.notify_all();
  }
  if (idle) malloc_trim(0);
}

// ---------------------------------------------------------------------------------------------
// The library's reasons.

namespace {

// libvips's PNG loader gives its reason for refusing a file ("Not a PNG file", "not enough
// data") as a warning of the library's log domain and leaves the error buffer empty. While one of
// these lives the warnings are kept instead of printed, to stand in for that buffer. Decoder
// threads may warn too, hence the lock; one exists only in a decode running alone.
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

}  // namespace

std::string library_error(const DecodeTurn& turn, std::string_view warnings) {
  if (!turn.alone()) return {};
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

// ---------------------------------------------------------------------------------------------
// The decode.

namespace {

using Region = platform::Owned<VipsRegion, g_object_unref>;

constexpr int kStripRows = 64;
// Strips in flight at once: the one being read, the decoder's and the sequential reader's own,
// and one more for a conversion (CMYK to RGB) between them.
constexpr std::uint64_t kStripsHeld = 4;

// How much larger than the fitted image a fine reduced decode must stay, along each side, so
// that the area averaging that follows sees enough detail to match a full decode. At 1/8 every
// decoded pixel is the mean of one 8 × 8 block, which is exact but coarse: output pixels whose
// edges cut through blocks need at least three blocks per side. At 1/2 and 1/4 the decoder
// rebuilds the pixels from the lower frequencies only, which twice the fitted size keeps out of
// sight.
constexpr double kEighthScaleMargin = 3.0;
constexpr double kReducedDecodeMargin = 2.0;

// JPEG can decode at 1/2, 1/4 or 1/8 straight from the DCT coefficients.
int jpeg_shrink_for(int width, int height, PixelSize fitted, bool fine) {
  for (int shrink : {8, 4, 2}) {
    const double margin = !fine ? 1.0 : shrink == 8 ? kEighthScaleMargin : kReducedDecodeMargin;
    if (width / static_cast<double>(shrink) >= margin * fitted.width &&
        height / static_cast<double>(shrink) >= margin * fitted.height)
      return shrink;
  }
  return 1;
}

std::unexpected<DecodeFailure> refused(std::string reason) { return std::unexpected(DecodeFailure{true, std::move(reason)}); }

std::unexpected<DecodeFailure> closing() { return std::unexpected(DecodeFailure{false, "the program is closing"}); }

std::unexpected<DecodeFailure> failed(const DecodeTurn& turn, const LibraryWarnings* warnings) {
  return std::unexpected(DecodeFailure{false, library_error(turn, warnings ? warnings->text() : std::string())});
}

// Pulls the image's rows top to bottom, a strip at a time on this thread (the decoder streams
// them; the whole image is never held), into the resampler. False when the library fails.
template <typename Sample>
bool resample_rows(VipsImage* image, RowResampler& resampler, const std::stop_token& stop) {
  const int width = image->Xsize;
  const int height = image->Ysize;
  const Region region(vips_region_new(image));
  if (!region) return false;
  for (int top = 0; top < height; top += kStripRows) {
    if (stop.stop_requested()) return false;
    VipsRect strip{0, top, width, std::min(kStripRows, height - top)};
    if (vips_region_prepare(region.get(), &strip) != 0) return false;
    for (int y = top; y < top + strip.height; ++y) {
      if (!resampler.uses_row(y)) continue;
      resampler.add_row(y, reinterpret_cast<const Sample*>(VIPS_REGION_ADDR(region.get(), 0, y)), image->Bands);
    }
  }
  return true;
}

bool has_alpha_band(const VipsImage* image) {
  return (image->Bands == 2 || image->Bands == 4) && vips_image_hasalpha(const_cast<VipsImage*>(image)) != FALSE;
}

bool interlaced_png(VipsImage* header) {
  int interlaced = 0;
  return vips_image_get_typeof(header, "interlaced") != 0 && vips_image_get_int(header, "interlaced", &interlaced) == 0 &&
         interlaced != 0;
}

std::expected<FittedImage, DecodeFailure> decode_once(int fd, const std::string& path, ImageDecoder decoder,
                                                      const FitRequest& request, DecodeTurn::Mode mode) {
  DecodeBudget& budget = request.budget ? *request.budget : decode_budget();
  DecodeTurn turn(budget, mode, request.stop);
  if (!turn.taken()) return closing();
  std::optional<LibraryWarnings> warnings;
  if (turn.alone()) warnings.emplace();
  const LibraryWarnings* said = warnings ? &*warnings : nullptr;
  if (!start_image_library()) return failed(turn, said);

  ImageSource source{fd, decoder, {}};
  if (decoder == ImageDecoder::webp) {
    // The data are held from here on: counted before they are read.
    struct stat info{};
    const std::uint64_t length = ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    if (!turn.hold(std::min(length, budget.capacity()))) return closing();
    auto contents = read_webp_data(fd, path, budget.capacity());
    if (!contents) {
      const bool limit = contents.error().starts_with("Memory limit");
      return std::unexpected(DecodeFailure{limit, contents.error()});
    }
    source.contents = std::move(*contents);
  }
  OwnedImage image = open_image(source);
  if (!image) return failed(turn, said);
  const int width = image->Xsize;
  const int height = image->Ysize;
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (pixels > DECODE_PIXEL_LIMIT) {
    return refused("Image too large: " + std::to_string(width) + " x " + std::to_string(height) +
                   " pixels, more than the limit of " + std::to_string(DECODE_PIXEL_LIMIT));
  }
  const PixelSize fitted = request.size(width, height);
  if (fitted.width <= 0 || fitted.height <= 0) return FittedImage{};
  const bool alpha = request.keep_alpha && has_alpha_band(image.get());
  FittedImage result{fitted.width, fitted.height, 0, {}, vips_image_get_orientation(image.get())};

  // The reduced decode: JPEG straight from its coefficients, WebP through its scaler (which
  // premultiplies alpha and divides it out again, losing the colour stored under transparent
  // pixels, so only opaque WebP images, or those whose alpha is kept, are scaled).
  int shrink = 1;
  double scale = 1.0;
  if (decoder == ImageDecoder::jpeg) {
    shrink = jpeg_shrink_for(width, height, fitted, request.fine);
  } else if (decoder == ImageDecoder::webp && (image->Bands == 3 || alpha)) {
    const double margin = request.fine ? kReducedDecodeMargin : 1.0;
    const double wanted =
        margin * std::max(static_cast<double>(fitted.width) / width, static_cast<double>(fitted.height) / height);
    if (wanted < 0.5) scale = wanted;
  }

  // What the decode holds, at the scale it decodes at: the strips in flight, the coefficients of
  // a JPEG in several scans, the whole of an interlaced PNG, the data and the decoded frame of a
  // WebP; and the fitted image's sums.
  const std::uint64_t sample = vips_format_sizeof(image->BandFmt);
  const auto reduced = [&](int length) {
    return shrink > 1 ? static_cast<std::uint64_t>((length + shrink - 1) / shrink)
                      : static_cast<std::uint64_t>(std::ceil(length * scale));
  };
  const std::uint64_t decoded_width = reduced(width);
  const std::uint64_t decoded_height = reduced(height);
  // A conversion from CMYK goes through floating-point colour.
  const std::uint64_t row_bytes = decoded_width * static_cast<std::uint64_t>(image->Bands) *
                                  (image->Type == VIPS_INTERPRETATION_CMYK ? std::max<std::uint64_t>(sample, 4) : sample);
  std::uint64_t need = kStripsHeld * kStripRows * row_bytes +
                       static_cast<std::uint64_t>(fitted.width) * fitted.height * 4 * (sizeof(double) + 1);
  switch (decoder) {
    case ImageDecoder::jpeg: need += jpeg_coefficient_buffer_bytes(fd); break;
    case ImageDecoder::png:
      if (interlaced_png(image.get())) need += decoded_bytes(image.get());
      break;
    case ImageDecoder::webp:
      need += source.contents.size() + decoded_width * decoded_height * static_cast<std::uint64_t>(image->Bands);
      break;
  }
  if (need > budget.capacity()) {
    return refused("Memory limit exceeded: decoding needs " + std::to_string(need) + " bytes, more than the limit of " +
                   std::to_string(budget.capacity()));
  }
  if (!turn.hold(need)) return closing();

  double extent_x = width;
  double extent_y = height;
  if (shrink > 1 || scale != 1.0) {
    image = open_image(source, shrink, scale);
    if (!image) return failed(turn, said);
    extent_x = shrink > 1 ? static_cast<double>(width) / shrink : image->Xsize;  // WebP's scaler maps the whole picture
    extent_y = shrink > 1 ? static_cast<double>(height) / shrink : image->Ysize;
  }
  if (image->Type == VIPS_INTERPRETATION_CMYK) {
    VipsImage* rgb = nullptr;
    if (vips_colourspace(image.get(), &rgb, VIPS_INTERPRETATION_sRGB, nullptr) != 0) return failed(turn, said);
    image.reset(rgb);
  }

  // Grey, grey with alpha → grey; RGB, RGB with alpha → RGB; alpha summed beside them when kept.
  const int bands = image->Bands <= 2 ? 1 : 3;
  const VipsBandFormat format = image->BandFmt;
  const bool floating = format == VIPS_FORMAT_FLOAT || format == VIPS_FORMAT_DOUBLE;
  if (format != VIPS_FORMAT_UCHAR && format != VIPS_FORMAT_USHORT && format != VIPS_FORMAT_FLOAT) {
    VipsImage* cast = nullptr;
    if (vips_cast(image.get(), &cast, VIPS_FORMAT_FLOAT, nullptr) != 0) return failed(turn, said);
    image.reset(cast);
  }
  const bool summed_alpha = alpha && has_alpha_band(image.get());

  RowResampler resampler(image->Xsize, image->Ysize, fitted.width, fitted.height, extent_x, extent_y, bands,
                         summed_alpha);
  bool decoded = false;
  switch (image->BandFmt) {
    case VIPS_FORMAT_UCHAR: decoded = resample_rows<std::uint8_t>(image.get(), resampler, request.stop); break;
    case VIPS_FORMAT_USHORT: decoded = resample_rows<std::uint16_t>(image.get(), resampler, request.stop); break;
    default: decoded = resample_rows<float>(image.get(), resampler, request.stop); break;
  }
  if (request.stop.stop_requested()) return closing();
  if (!decoded) return failed(turn, said);
  const std::vector<double>& sums = resampler.sums();

  // 16-bit samples scale by 255/65535; floating-point colour runs from 0 to 1.
  const double to_8_bit = format == VIPS_FORMAT_USHORT ? 1.0 / 257.0 : floating ? 255.0 : 1.0;
  const auto eight_bit = [to_8_bit](double value) {
    return static_cast<std::uint8_t>(std::clamp(std::round(value * to_8_bit), 0.0, 255.0));
  };
  result.bands = bands + (summed_alpha ? 1 : 0);
  result.pixels.resize(sums.size());
  if (!summed_alpha) {
    for (size_t i = 0; i < sums.size(); ++i) result.pixels[i] = eight_bit(sums[i]);
  } else {
    const size_t stride = static_cast<size_t>(result.bands);
    for (size_t at = 0; at < sums.size(); at += stride) {
      const double coverage = sums[at + stride - 1];
      for (size_t b = 0; b + 1 < stride; ++b) result.pixels[at + b] = coverage > 0 ? eight_bit(sums[at + b] / coverage) : 0;
      result.pixels[at + stride - 1] = eight_bit(coverage);
    }
  }
  return result;
}

}  // namespace

std::expected<FittedImage, DecodeFailure> decode_fitted(int fd, const std::string& path, ImageDecoder decoder,
                                                        const FitRequest& request, bool explain) {
  auto fitted = decode_once(fd, path, decoder, request, DecodeTurn::Mode::beside_others);
  // The policy's refusals say what they are; the decoder's are told again by a decode alone.
  if (fitted || !explain || fitted.error().too_large || request.stop.stop_requested()) return fitted;
  return decode_once(fd, path, decoder, request, DecodeTurn::Mode::alone);
}

}  // namespace tovrin::commands
