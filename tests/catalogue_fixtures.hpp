#pragma once
// Small asset files built byte by byte for the catalogue tests: JPEG marker segments with IPTC
// and EXIF blocks, and a scratch folder that disappears with the test.

#include "scratch_folder.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace catalogue_fixtures {

using Bytes = std::vector<std::byte>;

inline Bytes bytes_of(std::string_view text) {
  Bytes out(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = static_cast<std::byte>(text[i]);
  return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline void push_be16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::byte>((v >> 8) & 0xFF));
  out.push_back(static_cast<std::byte>(v & 0xFF));
}

inline void push_u16(Bytes& out, std::uint32_t v, bool little) {
  if (little) {
    out.push_back(static_cast<std::byte>(v & 0xFF));
    out.push_back(static_cast<std::byte>((v >> 8) & 0xFF));
  } else {
    push_be16(out, v);
  }
}

inline void push_u32(Bytes& out, std::uint32_t v, bool little) {
  if (little) {
    push_u16(out, v & 0xFFFF, true);
    push_u16(out, v >> 16, true);
  } else {
    push_u16(out, v >> 16, false);
    push_u16(out, v & 0xFFFF, false);
  }
}

// FF <marker> <length> <data>; the length field counts itself.
inline Bytes segment(std::uint8_t marker, const Bytes& data) {
  Bytes out{std::byte{0xFF}, static_cast<std::byte>(marker)};
  push_be16(out, static_cast<std::uint32_t>(data.size() + 2));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// A record-2 IPTC dataset: 1C 02 <number> <size> <value>.
inline Bytes iptc(std::uint8_t dataset, std::string_view value) {
  Bytes out{std::byte{0x1C}, std::byte{0x02}, static_cast<std::byte>(dataset)};
  push_be16(out, static_cast<std::uint32_t>(value.size()));
  const Bytes v = bytes_of(value);
  out.insert(out.end(), v.begin(), v.end());
  return out;
}

// APP13 data as Photoshop writes it: signature, one 8BIM IPTC resource holding the datasets.
inline Bytes photoshop_iptc(const Bytes& datasets) {
  Bytes out = bytes_of(std::string_view("Photoshop 3.0\0" "8BIM\x04\x04\0\0", 22));
  push_u32(out, static_cast<std::uint32_t>(datasets.size()), false);
  out.insert(out.end(), datasets.begin(), datasets.end());
  if (datasets.size() % 2 != 0) out.push_back(std::byte{0});
  return out;
}

inline Bytes app13(const Bytes& datasets) { return segment(0xED, photoshop_iptc(datasets)); }

// UTF-16LE units of an XP tag with its terminating zero unit.
inline Bytes xp(std::u16string_view text) {
  Bytes out;
  for (char16_t unit : text) push_u16(out, unit, true);
  push_u16(out, 0, true);
  return out;
}

struct IfdEntry {
  std::uint16_t tag;
  std::uint16_t type;
  Bytes value;
  // When set, written as the count instead of value.size() (to describe broken entries).
  std::int64_t count_override = -1;
  std::int64_t offset_override = -1;
};

// The data of an APP1 EXIF segment: "Exif\0\0", a TIFF header in the given byte order and
// IFD0 with the entries; values longer than four bytes follow the directory.
inline Bytes exif(const std::vector<IfdEntry>& entries, bool little = true) {
  Bytes tiff = bytes_of(little ? std::string_view("II*\0", 4) : std::string_view("MM\0*", 4));
  push_u32(tiff, 8, little);
  push_u16(tiff, static_cast<std::uint32_t>(entries.size()), little);
  std::size_t value_offset = 8 + 2 + 12 * entries.size() + 4;
  Bytes values;
  for (const IfdEntry& e : entries) {
    push_u16(tiff, e.tag, little);
    push_u16(tiff, e.type, little);
    const auto count = e.count_override >= 0 ? static_cast<std::uint32_t>(e.count_override)
                                             : static_cast<std::uint32_t>(e.value.size());
    push_u32(tiff, count, little);
    if (e.offset_override >= 0) {
      push_u32(tiff, static_cast<std::uint32_t>(e.offset_override), little);
    } else if (e.value.size() <= 4) {
      Bytes field = e.value;
      field.resize(4, std::byte{0});
      tiff.insert(tiff.end(), field.begin(), field.end());
    } else {
      push_u32(tiff, static_cast<std::uint32_t>(value_offset + values.size()), little);
      values.insert(values.end(), e.value.begin(), e.value.end());
    }
  }
  push_u32(tiff, 0, little);  // no IFD1
  tiff.insert(tiff.end(), values.begin(), values.end());
  Bytes out = bytes_of(std::string_view("Exif\0\0", 6));
  out.insert(out.end(), tiff.begin(), tiff.end());
  return out;
}

inline Bytes app1(const Bytes& exif_data) { return segment(0xE1, exif_data); }

inline const Bytes SOI{std::byte{0xFF}, std::byte{0xD8}};
// Start of scan with a few entropy-coded bytes and the end of image.
inline const Bytes SCAN = concat({segment(0xDA, Bytes(10, std::byte{0})), Bytes{std::byte{0x12}, std::byte{0x34}},
                                  Bytes{std::byte{0xFF}, std::byte{0xD9}}});

inline Bytes jpeg(std::initializer_list<Bytes> segments) {
  Bytes out = SOI;
  for (const Bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
  out.insert(out.end(), SCAN.begin(), SCAN.end());
  return out;
}

inline void write_file(const std::filesystem::path& path, std::span<const std::byte> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

using tovrin::testing_support::ScratchFolder;

}  // namespace catalogue_fixtures
