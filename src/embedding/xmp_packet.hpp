#pragma once
// The XMP packet appended after the last byte of a JPEG, PNG or WebP file when ExifTool could
// not write the metadata. The file's own structure is not touched.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::commands {

// "&" → "&amp;", then "<" → "&lt;", then ">" → "&gt;"; nothing else changes.
std::string xmp_escape(std::string_view text);

// A line feed, five spaces, "<rdf:li>", the escaped keyword, "</rdf:li>".
std::string xmp_keyword_item(std::string_view keyword);

// The whole packet text, UTF-8; 510 bytes for an empty title, description and keyword list.
std::string build_xmp_packet(std::string_view title, std::string_view description,
                             const std::vector<std::string>& keywords);

// Appends one packet to the file. Errors: "Failed to read {path}: {error}" or
// "Failed to write metadata to {path}: {error}"; on either the file keeps its old content.
std::expected<void, std::string> append_xmp_packet(const std::string& path, const std::string& title,
                                                   const std::string& description,
                                                   const std::vector<std::string>& keywords);

// The same for the file at `file`, with `shown_path` standing for it in the error texts.
std::expected<void, std::string> append_xmp_packet(const std::string& file, const std::string& shown_path,
                                                   const std::string& title, const std::string& description,
                                                   const std::vector<std::string>& keywords);

}  // namespace tovrin::commands
