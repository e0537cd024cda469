#pragma once
// Patching the headers of small real images so that they claim other sizes: big-endian writes
// and the PNG chunk CRC, for the decode-limit tests of thumbnails and previews.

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

}  // namespace image_headers
