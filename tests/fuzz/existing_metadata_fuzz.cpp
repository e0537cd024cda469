// libFuzzer target over the byte-level metadata reader: the JPEG walk, IPTC datasets, EXIF
// IFD0, XP text, the XMP search and the creator-comment probe. Besides "no crash, no read
// outside the buffer", it checks that reading a file on demand finds exactly what reading its
// whole first 256 KiB finds.

#include "catalogue/existing_metadata.hpp"
#include "catalogue/vector_version.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

using namespace tovrin::commands;

namespace {

bool same(const ExistingMetadata& a, const ExistingMetadata& b) {
  return a.title == b.title && a.description == b.description && a.keywords == b.keywords;
}

// The same bytes as a file, read through the reader's own file path.
ExistingMetadata read_as_file(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("metadata-fuzz", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  for (std::size_t written = 0; written < size;) {
    const ssize_t n = ::write(fd, data + written, size - written);
    if (n <= 0) std::abort();
    written += static_cast<std::size_t>(n);
  }
  const ExistingMetadata found = read_existing_metadata("/proc/self/fd/" + std::to_string(fd));
  ::close(fd);
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const ExistingMetadata whole = read_existing_metadata_from_bytes(bytes);
  if (!same(whole, read_as_file(data, size))) std::abort();
  for (const std::string& keyword : whole.keywords) {
    if (keyword.empty()) std::abort();
  }

  // Each step on its own, over bytes that need not carry any signature.
  ExistingMetadata steps;
  walk_jpeg_segments(bytes, steps);
  read_iptc_datasets(bytes, steps);
  read_exif_ifd0(bytes, steps);
  (void)read_xp_tag_text(bytes);
  (void)find_xmp_value(text, "<dc:title>", "</dc:title>");
  (void)vector_version_from_probe(text.substr(0, VERSION_PROBE_SIZE), "eps");
  return 0;
}
