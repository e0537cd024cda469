#pragma once
// What the asset scheme serves for one local file, and the function that finds it. The host only
// carries requests and answers; which file a path names, whether a preview stands in for it and
// where previews are kept is decided by the function the program's entry hands the host. It is
// called on worker threads, several at once.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_reader.hpp"

namespace tovrin {

enum class AssetRefusal {
  not_found,   // no such file, or not a regular file
  unreadable,  // there, but it cannot be opened
  no_preview,  // a picture that has to be shown as a preview and cannot be made into one
};

// The body of one answer: a file read from its start to its end (`size` bytes), or bytes held in
// memory, which stay valid as long as `bytes` is held.
struct AssetBody {
  platform::FileDescriptor file;
  std::uint64_t size = 0;
  std::shared_ptr<const std::string> bytes;
  std::string media_type;
};

// `page_path` is the absolute path the page asked for, percent-decoding done.
using AssetOpener = std::function<std::expected<AssetBody, AssetRefusal>(std::string_view page_path)>;

}  // namespace tovrin
