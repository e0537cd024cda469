#pragma once
// The title, description and keywords an asset file already carries, read from the file's
// beginning only: a plain-text XMP packet in files whose beginning is valid UTF-8, and the IPTC
// datasets (APP13) and EXIF IFD0 text tags (APP1) of JPEG files. Nothing here reports an error;
// a damaged file only yields less.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::commands {

struct ExistingMetadata {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::vector<std::string> keywords;  // in the order first found, no two identical
};

// The most that is ever looked at, always from the start of the file.
inline constexpr std::size_t METADATA_READ_LIMIT = 262'144;

// Reads at most METADATA_READ_LIMIT bytes of `path` (fewer when the outcome is provably the
// same) and answers what they hold; an unopenable file gives the empty result.
ExistingMetadata read_existing_metadata(const std::string& path);

// The same over bytes already read from a file's start (at most METADATA_READ_LIMIT of them).
ExistingMetadata read_existing_metadata_from_bytes(std::span<const std::byte> bytes);

// The text of the first <rdf:li ...>…</rdf:li> between `open` and `close` in `text`, its XML
// references decoded (see decode_xml_references), then trimmed.
std::optional<std::string> find_xmp_value(std::string_view text, std::string_view open, std::string_view close);

// XML character data as the text it stands for: the five predefined entities (&amp; &lt; &gt;
// &quot; &apos;) and character references (&#N; and &#xH;) replaced by their characters, each
// once, so "&amp;amp;" gives "&amp;". A reference to a character that XML text cannot hold (NUL
// and the other C0 controls but tab, line feed and carriage return, a surrogate, U+FFFE, U+FFFF,
// anything past U+10FFFF), one without its closing ";", and every other entity stay as written.
std::string decode_xml_references(std::string_view text);

// Walks the JPEG marker segments of the bytes read and reads every APP13 (IPTC) and APP1
// (EXIF) segment before the first start of scan.
void walk_jpeg_segments(std::span<const std::byte> bytes, ExistingMetadata& metadata);

// Record-2 IPTC datasets anywhere in one APP13 segment's data.
void read_iptc_datasets(std::span<const std::byte> data, ExistingMetadata& metadata);

// The text tags of IFD0 of one APP1 "Exif\0\0" segment's data.
void read_exif_ifd0(std::span<const std::byte> data, ExistingMetadata& metadata);

// The 16-bit little-endian units of an XP tag's value, up to (not including) the first zero.
std::u16string read_xp_tag_text(std::span<const std::byte> value);

// Appends `keyword` unless the identical text (case included) is already there.
void add_keyword(ExistingMetadata& metadata, std::string keyword);

}  // namespace tovrin::commands
