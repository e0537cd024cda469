#include "catalogue/image_source.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <span>
#include <vector>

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

}  // namespace tovrin::commands
