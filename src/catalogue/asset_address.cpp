/*
 * Builds the address a listed picture is shown under: the prefix, then the path percent-encoded
 * byte by byte, then a query made of the file's size and its modification time in nanoseconds.
 */
#include "catalogue/asset_address.hpp"

namespace tovrin::commands {
namespace {

// What encodeURIComponent leaves as it is.
bool kept_as_is(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string asset_address(std::string_view path, std::uint64_t size, std::int64_t modified_ns) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string address(ASSET_ADDRESS_PREFIX);
  // Encoding adds at most three characters per path byte. The 48 cover the query: "?v=", "-" and
  // two numbers of at most 20 digits each.
  address.reserve(address.size() + path.size() * 3 + 48);
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (kept_as_is(c)) {
      address += ch;
    } else {
      address += '%';
      address += kHex[c >> 4];
      address += kHex[c & 0xF];
    }
  }
  address += "?v=" + std::to_string(size) + "-" + std::to_string(modified_ns);
  return address;
}

}  // namespace tovrin::commands
