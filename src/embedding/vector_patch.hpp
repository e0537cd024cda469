#pragma once
// In-place metadata patch of EPS and SVG files: the "%%Title:" comment near the top of a
// PostScript file and the Dublin Core title, description and subject elements of any XMP text
// the file holds. Nothing is added that is not already there, and nothing is printed.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::commands {

// Rewrites the file at `file`; prints nothing. A file that cannot be read, or whose DOS EPS
// header does not describe it, is left alone; a failed write leaves the old content (never a
// partial one). Either way the answer says why, as "Failed to read {path}: {error}" or "Failed
// to write metadata to {path}: {error}" with `shown_path` for {path}: the run goes on with
// ExifTool, and reports it only when ExifTool does not write the file either.
std::expected<void, std::string> patch_vector_metadata(const std::string& file, const std::string& shown_path,
                                                       const std::string& title, const std::string& description,
                                                       const std::vector<std::string>& keywords);

// The same with `path` standing for itself in the answer.
std::expected<void, std::string> patch_vector_metadata(const std::string& path, const std::string& title,
                                                       const std::string& description,
                                                       const std::vector<std::string>& keywords);

// The bytes split at every line feed; the line feeds belong to no line, so joining the lines
// with "\n" gives the input back. A trailing line feed gives an empty last line.
std::vector<std::string_view> split_lines(std::string_view bytes);

// "<rdf:li>" + escaped keyword + "</rdf:li>".
std::string xmp_vector_keyword_item(std::string_view keyword);

// The title comment and the three XMP replacements applied to PostScript or SVG text.
std::string patch_vector_text(std::string_view content, const std::string& title, const std::string& description,
                              const std::vector<std::string>& keywords);

// The whole file's new bytes. A DOS EPS binary header (C5 D0 D3 C6) confines the patch to its
// PostScript section and gets its offsets and lengths moved to match; such a file whose header
// does not describe its own bytes gives nullopt and must be left untouched.
std::optional<std::string> patch_vector_content(std::string_view content, const std::string& title,
                                                const std::string& description,
                                                const std::vector<std::string>& keywords);

}  // namespace tovrin::commands
