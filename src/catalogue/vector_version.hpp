#pragma once
// The short label that tells which kind and version of vector file an EPS or AI asset is, from
// the creator comment at its very beginning; other files get their extension in capitals.

#include <cstddef>
#include <string>
#include <string_view>

namespace tovrin::commands {

// The most that is read of a vector file, in one read from its start.
inline constexpr std::size_t VERSION_PROBE_SIZE = 1'024;

// Caseless; \s takes every white space, line breaks included.
inline constexpr std::string_view CREATOR_PATTERN = R"((?i)%%Creator:\s*Adobe Illustrator\(R\)\s*([\d\.]+))";

// Never fails: a vector file that cannot be read gets "<EXT> 10".
std::string parse_vector_version(const std::string& path);

// The label that the beginning `probe` of a vector file with lower-case extension
// `extension` ("ai" or "eps") gives.
std::string vector_version_from_probe(std::string_view probe, std::string_view extension);

}  // namespace tovrin::commands
