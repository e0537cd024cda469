#pragma once
// Patching the headers of small real images so that they claim other sizes: big-endian writes,
// the PNG chunk CRC and the JPEG frame header, for the decode-limit tests of thumbnails and
// previews.

#include <cstddef>
#include <cstdint>
#include <string>

namespace image_headers {

inline void put_be16(std::string& bytes, std::size_t at, unsigned value) {
  bytes[at] = static_cast<char>((value >> 8) & 0xFF);
  bytes[at + 1] = static_cast<char>(value & 0xFF);
}

inline void put_be32(std::string& bytes, std::size_t at, std::uint32_t value) {
  put_be16(bytes, at, value >> 16);
  put_be16(bytes, at + 2, value & 0xFFFF);
}

inline std::uint32_t crc32(const char* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= static_cast<unsigned char>(data[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Rewrites the IHDR of `png` to claim `width` × `height`, its CRC with it. The signature (8),
// the IHDR length (4) and "IHDR" (4) come first; the CRC covers the type and the 13 data bytes.
inline void claim_png_size(std::string& png, std::uint32_t width, std::uint32_t height) {
  put_be32(png, 16, width);
  put_be32(png, 20, height);
  put_be32(png, 29, crc32(png.data() + 12, 17));
}

// Rewrites the frame header of `jpeg` (SOF0 for a baseline one, SOF2 for a progressive one) to
// claim `width` × `height`; false when it has no such frame. The segments after SOI are walked
// by their lengths; in a frame header the precision (1 byte) comes before the height and width.
inline bool claim_jpeg_size(std::string& jpeg, unsigned width, unsigned height, bool progressive = false) {
  const unsigned char frame = progressive ? 0xC2 : 0xC0;
  for (std::size_t at = 2; at + 9 < jpeg.size();) {
    const std::size_t length = static_cast<unsigned char>(jpeg[at + 2]) * 256u + static_cast<unsigned char>(jpeg[at + 3]);
    if (static_cast<unsigned char>(jpeg[at + 1]) == frame) {
      put_be16(jpeg, at + 5, height);
      put_be16(jpeg, at + 7, width);
      return true;
    }
    at += 2 + length;
  }
  return false;
}

}  // namespace image_headers
