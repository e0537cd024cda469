/*
 * Decodes little- and big-endian 16- and 32-bit values from a byte span, and encodes little-endian
 * ones into a std::string in place. Each 32-bit read is two 16-bit reads, and each 16-bit read is
 * two byte_at calls, so a read touches the bytes from `at` onward with no bounds check. bytes_of
 * views a string's characters as such a span without copying.
 */
#pragma once
// Fixed-size unsigned integers read from (and written into) bytes in a stated byte order, as
// file formats lay them out. The caller checks the bounds.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tovrin::platform {

inline std::span<const std::byte> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

inline std::uint8_t byte_at(std::span<const std::byte> bytes, std::size_t at) {
  return static_cast<std::uint8_t>(bytes[at]);
}

// Bytes 0x34 0x12 at `at` give 0x1234; big_endian_16 reads the same two bytes as 0x3412.
inline std::uint16_t little_endian_16(std::span<const std::byte> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(byte_at(bytes, at) | (byte_at(bytes, at + 1) << 8));
}

inline std::uint32_t little_endian_32(std::span<const std::byte> bytes, std::size_t at) {
  return std::uint32_t{little_endian_16(bytes, at)} | (std::uint32_t{little_endian_16(bytes, at + 2)} << 16);
}

inline std::uint16_t big_endian_16(std::span<const std::byte> bytes, std::size_t at) {
  return static_cast<std::uint16_t>((byte_at(bytes, at) << 8) | byte_at(bytes, at + 1));
}

inline std::uint32_t big_endian_32(std::span<const std::byte> bytes, std::size_t at) {
  return (std::uint32_t{big_endian_16(bytes, at)} << 16) | big_endian_16(bytes, at + 2);
}

// Overwrites four characters that must already exist and never grows the string: 0x12345678
// becomes 0x78 0x56 0x34 0x12.
inline void put_little_endian_32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline void put_little_endian_16(std::string& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

}  // namespace tovrin::platform
