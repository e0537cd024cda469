#include "catalogue/existing_metadata.hpp"

#include "platform/byte_order.hpp"
#include "platform/file_reader.hpp"
#include "platform/unicode_text.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include <unicode/utf8.h>

namespace tovrin::commands {
namespace {

using Bytes = std::span<const std::byte>;
using platform::big_endian_16;
using platform::byte_at;

constexpr std::size_t MINIMUM_USEFUL_SIZE = 12;

// JPEG markers (each follows a 0xFF byte).
constexpr std::uint8_t kMarkerPrefix = 0xFF;
constexpr std::uint8_t kStartOfImage = 0xD8;   // SOI
constexpr std::uint8_t kEndOfImage = 0xD9;     // EOI
constexpr std::uint8_t kStartOfScan = 0xDA;    // SOS
constexpr std::uint8_t kApp1 = 0xE1;           // APP1: EXIF
constexpr std::uint8_t kApp13 = 0xED;          // APP13: Photoshop image resources holding IPTC
constexpr std::string_view kPhotoshopSignature{"Photoshop 3.0\0", 14};
constexpr std::string_view kImageResourceSignature = "8BIM";
constexpr std::string_view kExifSignature{"Exif\0\0", 6};

// IPTC IIM: a dataset starts with the tag marker, then record and dataset numbers.
constexpr std::uint8_t kIptcTagMarker = 0x1C;
constexpr std::uint8_t kIptcApplicationRecord = 2;
constexpr std::uint8_t kIptcKeywords = 25;          // 2:25 Keywords
constexpr std::uint8_t kIptcHeadline = 105;         // 2:105 Headline
constexpr std::uint8_t kIptcCaptionAbstract = 120;  // 2:120 Caption/Abstract
constexpr std::size_t kIptcDatasetHeader = 5;       // marker, record, dataset, 16-bit size

// TIFF/EXIF IFD0 tags.
constexpr std::uint16_t kImageDescription = 0x010E;
constexpr std::uint16_t kXpTitle = 0x9C9B;
constexpr std::uint16_t kXpKeywords = 0x9C9E;
constexpr std::uint16_t kXpSubject = 0x9C9F;
constexpr std::size_t kTiffHeader = 8;  // byte order, 42, offset of IFD0
constexpr std::size_t kIfdEntry = 12;   // tag, type, count, value or offset

std::string_view as_chars(Bytes b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

bool starts_with(Bytes b, std::string_view prefix) {
  return b.size() >= prefix.size() && std::memcmp(b.data(), prefix.data(), prefix.size()) == 0;
}

// TIFF numbers follow the header's byte order ("II" little-endian, "MM" big-endian).
struct TiffOrder {
  bool little_endian;
  std::uint16_t u16(Bytes b, std::size_t i) const {
    return little_endian ? platform::little_endian_16(b, i) : platform::big_endian_16(b, i);
  }
  std::uint32_t u32(Bytes b, std::size_t i) const {
    return little_endian ? platform::little_endian_32(b, i) : platform::big_endian_32(b, i);
  }
};

// Lossy text, trimmed; empty means "not found".
std::string decoded_text(Bytes value) { return std::string(text::trim_white_space(text::lossy_utf8(as_chars(value)))); }

void set_if_absent(std::optional<std::string>& field, std::string value) {
  if (!field && !value.empty()) field = std::move(value);
}

std::string xp_text(Bytes value) {
  return std::string(text::trim_white_space(text::lossy_utf8_from_utf16(read_xp_tag_text(value))));
}

void add_xp_keywords(ExistingMetadata& metadata, std::string_view list) {
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find_first_of(";,", start), list.size());
    std::string_view piece = text::trim_white_space(list.substr(start, end - start));
    if (!piece.empty()) add_keyword(metadata, std::string(piece));
    start = end + 1;
  }
}

// The input of the walk and the XMP step. `reach(count)` makes at least `count` bytes
// available when the input has them and answers how many are available; an answer below
// `count` means the input ends there.
struct WholeBuffer {
  Bytes bytes;
  std::size_t reach(std::size_t) const { return bytes.size(); }
  Bytes view() const { return bytes; }
};

// A file's beginning, read only as far as the walk or the UTF-8 test needs it, never past
// METADATA_READ_LIMIT. Whatever is decided on it is what the whole 256 KiB would decide.
class FilePrefix {
 public:
  explicit FilePrefix(int fd) : fd_(fd), buffer_(std::make_unique_for_overwrite<std::byte[]>(METADATA_READ_LIMIT)) {}

  std::size_t reach(std::size_t count) {
    if (count <= size_ || ended_) return size_;
    // Grow geometrically so a long run of segments costs few reads.
    std::size_t target = std::max({count, size_ * 2, FIRST_READ});
    target = std::min(target, METADATA_READ_LIMIT);
    const auto got = platform::read_fully(fd_, {buffer_.get() + size_, target - size_});
    size_ += got.count;
    // The end of the file, or a read error: what was read so far is all there is.
    if (size_ < target) ended_ = true;
    if (size_ == METADATA_READ_LIMIT) ended_ = true;
    return size_;
  }
  bool ended() const { return ended_; }
  Bytes view() const { return {buffer_.get(), size_}; }

 private:
  static constexpr std::size_t FIRST_READ = 16 * 1024;
  int fd_;
  std::unique_ptr<std::byte[]> buffer_;
  std::size_t size_ = 0;
  bool ended_ = false;
};

template <class Input>
void walk_segments(Input& input, ExistingMetadata& metadata) {
  std::size_t position = 2;
  for (;;) {
    // Next 0xFF at a position q with q + 4 < n.
    std::size_t q = position;
    for (;;) {
      const std::size_t available = input.reach(q + 5);
      if (available < q + 5) return;
      const std::size_t stop = available - 4;
      const Bytes bytes = input.view();
      const void* hit = std::memchr(bytes.data() + q, kMarkerPrefix, stop - q);
      if (hit != nullptr) {
        q = static_cast<std::size_t>(static_cast<const std::byte*>(hit) - bytes.data());
        break;
      }
      q = stop;
    }
    Bytes bytes = input.view();
    const std::uint8_t marker = byte_at(bytes, q + 1);
    if (marker == kEndOfImage || marker == kStartOfScan) return;
    const std::size_t length = big_endian_16(bytes, q + 2);
    if (length < 2) return;
    const std::size_t end = q + 2 + length;
    if (input.reach(end) < end) return;
    bytes = input.view();
    const Bytes data = bytes.subspan(q + 4, length - 2);
    if (marker == kApp13) {
      if (starts_with(data, kPhotoshopSignature) || starts_with(data, kImageResourceSignature))
        read_iptc_datasets(data, metadata);
    } else if (marker == kApp1) {
      if (starts_with(data, kExifSignature)) read_exif_ifd0(data, metadata);  // which checks the TIFF header's room
    }
    position = end;
  }
}

// The same answer as text::is_valid_utf8, faster on the long ASCII runs of PostScript text:
// an ASCII byte is never part of a multi-byte sequence, so the text is valid exactly when
// every run of non-ASCII bytes between ASCII bytes is.
bool is_valid_utf8_text(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    while (i < n && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    if (i == n) break;
    std::size_t run_end = i;
    while (run_end < n && static_cast<unsigned char>(text[run_end]) >= 0x80) ++run_end;
    if (!text::is_valid_utf8(text.substr(i, run_end - i))) return false;
    i = run_end;
  }
  return true;
}

// False only when the bytes available already rule out that the whole input is valid UTF-8:
// a sequence that is invalid whatever follows it.
bool may_be_valid_utf8(Bytes available) {
  const std::size_t n = available.size();
  // Cut before the last character that might be unfinished; four continuation bytes in a
  // row are never valid.
  std::size_t cut = n;
  for (std::size_t k = 1; k <= 4 && k <= n; ++k) {
    if ((byte_at(available, n - k) & 0xC0) != 0x80) {
      cut = n - k;
      break;
    }
    if (k == 4) return false;
  }
  return is_valid_utf8_text(as_chars(available.first(cut)));
}

template <class Input>
ExistingMetadata read_prefix(Input& input) {
  ExistingMetadata metadata;
  if (input.reach(MINIMUM_USEFUL_SIZE) < MINIMUM_USEFUL_SIZE) return metadata;

  if (may_be_valid_utf8(input.view())) {
    input.reach(METADATA_READ_LIMIT);
    const std::string_view text = as_chars(input.view());
    if (is_valid_utf8_text(text)) {
      metadata.title = find_xmp_value(text, "<dc:title>", "</dc:title>");
      metadata.description = find_xmp_value(text, "<dc:description>", "</dc:description>");
    }
  }

  const Bytes start = input.view();
  if (byte_at(start, 0) == kMarkerPrefix && byte_at(start, 1) == kStartOfImage) walk_segments(input, metadata);
  return metadata;
}

// One XML reference that starts with the "&" at `at`: its length up to and including ";" and
// the text it stands for.
struct XmlReference {
  std::size_t length;
  std::string text;
};

// What XML 1.0 allows in text: tab, line feed, carriage return and every scalar value from
// U+0020 on, but the surrogates, U+FFFE and U+FFFF.
bool is_xml_character(std::uint32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

std::string utf8_of(std::uint32_t c) {
  char bytes[U8_MAX_LENGTH];
  std::size_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, c);
  return std::string(bytes, length);
}

int digit_value(char c, bool hexadecimal) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hexadecimal) return -1;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The reference at `at`, or none when the text there is no reference this reader decodes. Looks
// at the digits of one reference only, so a text full of unfinished references stays linear.
std::optional<XmlReference> xml_reference_at(std::string_view text, std::size_t at) {
  static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}};
  const std::string_view rest = text.substr(at);
  for (const auto& [entity, character] : kEntities)
    if (rest.starts_with(entity)) return XmlReference{entity.size(), std::string(character)};

  if (!rest.starts_with("&#")) return std::nullopt;
  const bool hexadecimal = rest.size() > 2 && rest[2] == 'x';
  std::size_t i = hexadecimal ? 3 : 2;
  const std::size_t first_digit = i;
  std::uint32_t value = 0;
  bool too_large = false;
  for (int digit; i < rest.size() && (digit = digit_value(rest[i], hexadecimal)) >= 0; ++i) {
    if (!too_large) value = value * (hexadecimal ? 16 : 10) + static_cast<std::uint32_t>(digit);
    if (value > 0x10FFFF) too_large = true;
  }
  if (i == first_digit || i >= rest.size() || rest[i] != ';') return std::nullopt;
  if (too_large || !is_xml_character(value)) return std::nullopt;
  return XmlReference{i + 1, utf8_of(value)};
}

}  // namespace

void add_keyword(ExistingMetadata& metadata, std::string keyword) {
  if (std::find(metadata.keywords.begin(), metadata.keywords.end(), keyword) == metadata.keywords.end()) {
    metadata.keywords.push_back(std::move(keyword));
  }
}

std::optional<std::string> find_xmp_value(std::string_view text, std::string_view open, std::string_view close) {
  const std::size_t begin = text.find(open);
  if (begin == std::string_view::npos) return std::nullopt;
  const std::size_t end = text.find(close, begin);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view span = text.substr(begin, end - begin);
  const std::size_t item = span.find("<rdf:li");
  if (item == std::string_view::npos) return std::nullopt;
  const std::size_t tag_end = span.find('>', item);
  if (tag_end == std::string_view::npos) return std::nullopt;
  const std::size_t item_end = span.find("</rdf:li>", tag_end);
  if (item_end == std::string_view::npos) return std::nullopt;
  // Writers escape what they store (this program's vector patch and ExifTool alike), so a value
  // shown undecoded would be escaped once more at every write.
  const std::string decoded = decode_xml_references(span.substr(tag_end + 1, item_end - tag_end - 1));
  const std::string_view value = text::trim_white_space(decoded);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

std::string decode_xml_references(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t amp = text.find('&'); amp != std::string_view::npos; amp = text.find('&', amp + 1)) {
    const auto reference = xml_reference_at(text, amp);
    if (!reference) continue;
    decoded.append(text.substr(copied, amp - copied)).append(reference->text);
    copied = amp + reference->length;
    amp = copied - 1;
  }
  decoded.append(text.substr(copied));
  return decoded;
}

std::u16string read_xp_tag_text(std::span<const std::byte> value) {
  std::u16string units;
  units.reserve(value.size() / 2);
  for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
    const char16_t unit = platform::little_endian_16(value, i);
    if (unit == 0) break;
    units.push_back(unit);
  }
  return units;
}

void read_iptc_datasets(std::span<const std::byte> data, ExistingMetadata& metadata) {
  const std::size_t d = data.size();
  std::size_t i = 0;
  while (i + kIptcDatasetHeader < d) {
    if (byte_at(data, i) != kIptcTagMarker || byte_at(data, i + 1) != kIptcApplicationRecord) {
      ++i;
      continue;
    }
    const std::uint8_t dataset = byte_at(data, i + 2);
    const std::size_t size = big_endian_16(data, i + 3);
    const std::size_t value_start = i + kIptcDatasetHeader;
    const std::size_t value_end = std::min(value_start + size, d);
    std::string value = decoded_text(data.subspan(value_start, value_end - value_start));
    if (!value.empty()) {
      switch (dataset) {
        case kIptcKeywords: add_keyword(metadata, std::move(value)); break;
        case kIptcHeadline: set_if_absent(metadata.title, std::move(value)); break;
        case kIptcCaptionAbstract: set_if_absent(metadata.description, std::move(value)); break;
        default: break;
      }
    }
    i = value_start + size;
  }
}

void read_exif_ifd0(std::span<const std::byte> data, ExistingMetadata& metadata) {
  if (data.size() < kExifSignature.size() + kTiffHeader) return;
  const Bytes tiff = data.subspan(kExifSignature.size());
  const std::uint64_t t = tiff.size();
  const TiffOrder order{byte_at(tiff, 0) == 0x49 && byte_at(tiff, 1) == 0x49};

  const std::uint64_t ifd = order.u32(tiff, 4);
  if (ifd >= t) return;
  const std::uint64_t count = ifd + 1 < t ? order.u16(tiff, ifd) : 0;

  // An XPTitle of the same directory outranks ImageDescription as the title: this program writes
  // the description into ImageDescription and the title into XPTitle, so taking ImageDescription
  // first would show a written description as the title and lose the title at the next write.
  std::optional<std::string> description_as_title;
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::uint64_t entry = ifd + 2 + kIfdEntry * k;
    if (entry + kIfdEntry > t) break;
    const std::uint16_t tag = order.u16(tiff, entry);
    const std::uint64_t n = order.u32(tiff, entry + 4);
    const std::uint64_t v = order.u32(tiff, entry + 8);
    const Bytes own_field = tiff.subspan(entry + 8, 4);

    if (tag == kImageDescription) {
      if (metadata.title) continue;
      Bytes value;
      if (n <= 4) {
        value = own_field.first(n);
      } else if (v < t) {
        value = tiff.subspan(v, std::min(v + n, t) - v);
      } else {
        continue;
      }
      // Padding mixes NULs and spaces in any order ("ab\0 ", " \0 "), so both are stripped
      // together until neither is left at either end.
      const std::string lossy = text::lossy_utf8(as_chars(value));
      std::string_view unpadded(lossy);
      for (std::size_t before = unpadded.size() + 1; unpadded.size() != before;) {
        before = unpadded.size();
        while (unpadded.starts_with('\0')) unpadded.remove_prefix(1);
        while (unpadded.ends_with('\0')) unpadded.remove_suffix(1);
        unpadded = text::trim_white_space(unpadded);
      }
      set_if_absent(description_as_title, std::string(unpadded));
    } else if (tag == kXpTitle || tag == kXpKeywords || tag == kXpSubject) {
      Bytes value;
      if (n == 0) continue;
      if (n <= 4) {
        value = own_field.first(n);
      } else if (v + n <= t) {
        value = tiff.subspan(v, n);
      } else {
        continue;
      }
      std::string decoded = xp_text(value);
      if (tag == kXpTitle) {
        set_if_absent(metadata.title, std::move(decoded));
      } else if (tag == kXpSubject) {
        set_if_absent(metadata.description, std::move(decoded));
      } else {
        add_xp_keywords(metadata, decoded);
      }
    }
  }
  if (description_as_title) set_if_absent(metadata.title, std::move(*description_as_title));
}

void walk_jpeg_segments(std::span<const std::byte> bytes, ExistingMetadata& metadata) {
  WholeBuffer input{bytes.first(std::min(bytes.size(), METADATA_READ_LIMIT))};
  walk_segments(input, metadata);
}

ExistingMetadata read_existing_metadata_from_bytes(std::span<const std::byte> bytes) {
  WholeBuffer input{bytes.first(std::min(bytes.size(), METADATA_READ_LIMIT))};
  return read_prefix(input);
}

ExistingMetadata read_existing_metadata(const std::string& path) {
  const auto file = platform::open_for_reading(path);
  if (!file) return {};
  FilePrefix input(file->get());
  return read_prefix(input);
}

}  // namespace tovrin::commands
