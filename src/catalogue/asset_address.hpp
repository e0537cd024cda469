#pragma once
// The address under which the window's asset scheme serves a local picture to the page:
// asset://localhost/ followed by the whole path, percent-encoded as the page's own
// encodeURIComponent does, and a query that names the file's state (its size and modification
// time). The scheme looks the file up by the path alone; the query only makes the address of a
// changed file a new one, so the web view, which keeps what an address answered, asks again.

#include <cstdint>
#include <string>
#include <string_view>

namespace tovrin::commands {

inline constexpr std::string_view ASSET_ADDRESS_PREFIX = "asset://localhost/";

// `path` is the page's text of the path (UTF-8, lossy where the name is not).
std::string asset_address(std::string_view path, std::uint64_t size, std::int64_t modified_ns);

}  // namespace tovrin::commands
