#pragma once
// The raster decoders as the thumbnails and the previews use them: libvips started once, a file
// read through the descriptor opened for the call (never by its name again), the loader that the
// extension names, one rule for what a decode may need and one budget of memory that every
// decode takes its turn in, one way of reading libvips's reasons for a failure, and the decode
// itself, which streams the pixels through the resampler into a fitted image.

#include <vips/vips.h>

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "catalogue/thumbnail.hpp"
#include "platform/owned.hpp"

namespace tovrin::commands {

using OwnedImage = platform::Owned<VipsImage, g_object_unref>;

// Starts libvips once per process, with its operation cache off: an image must reflect the file
// as it is now, not one decoded by an earlier call. False when the library cannot start.
bool start_image_library();

// The decoder that the file name's extension names, compared after lower-casing (jpg or jpeg,
// png, webp); none for any other name. `lower_extension`, when given, receives that extension.
std::optional<ImageDecoder> raster_decoder_named(const std::string& file_path, std::string* lower_extension = nullptr);

// The file as the decoders see it: the descriptor opened once for the whole call. The decoders
// read through it and never open the path again, so a file swapped for another (a named pipe
// would block the event loop for ever) between the checks and the decoding is never read. WebP
// is decoded from memory (libwebp needs the whole file at once anyway), read here from the same
// descriptor, because libvips aborts the process when it maps an empty WebP file; from memory
// an empty file is only an error.
struct ImageSource {
  int fd = -1;
  ImageDecoder decoder;
  std::string contents;  // WebP only; libvips decodes from it without copying
};

// Opens the file lazily: only the header is read here, pixels are decoded when rows are asked
// for, top to bottom. `shrink` (JPEG: 1, 2, 4 or 8) and `scale` (WebP) ask the decoder for a
// smaller image. Null on failure, the reason in libvips's error buffer.
OwnedImage open_image(const ImageSource& source, int shrink = 1, double scale = 1.0);

// A WebP file's data, read once into the buffer that libvips decodes from, as far as its RIFF
// header says. Data larger than `limit` are refused before they are read. The error is the I/O
// failure's or the limit's text.
std::expected<std::string, std::string> read_webp_data(int fd, const std::string& path, std::uint64_t limit);

// Bytes the decoder's full-size output would take: every band at its own sample size.
std::uint64_t decoded_bytes(const VipsImage* image);

// ---------------------------------------------------------------------------------------------
// The one decode policy. A picture of more than DECODE_PIXEL_LIMIT pixels is refused from its
// header; so is one whose decode would hold more than the whole budget. Everything else is
// decoded, big ones taking turns: the decodes running at once (previews on the asset workers,
// thumbnails on the task pool) together hold no more than the budget. 768 MiB hold the
// coefficients of a progressive 100-megapixel photo (604 MB at 4:4:4).
inline constexpr std::uint64_t DECODE_PIXEL_LIMIT = 16384ull * 16384;
inline constexpr std::uint64_t DECODE_MEMORY_BUDGET = 768ull * 1024 * 1024;

// The memory the decodes running at once may hold between them, and the library itself: libvips
// keeps one error buffer for the whole process, so a decode that must say why it failed runs
// alone, with the buffer cleared before it starts, while the others wait. When the last decode
// ends, the memory they freed is given back to the system (the allocator would keep it in the
// arenas of the threads that decoded). Safe to use from any thread.
class DecodeBudget {
 public:
  explicit DecodeBudget(std::uint64_t capacity) : capacity_(capacity) {}
  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;

  std::uint64_t capacity() const { return capacity_; }
  // The most that decodes held at once so far.
  std::uint64_t peak() const;

 private:
  friend class DecodeTurn;
  std::uint64_t capacity_;
  mutable std::mutex lock_;
  std::condition_variable_any changed_;
  int sharing_ = 0;         // decodes running beside each other
  bool alone_ = false;      // a decode running alone
  int waiting_alone_ = 0;   // decodes waiting to run alone; no new one starts beside others meanwhile
  std::uint64_t held_ = 0;
  std::uint64_t peak_ = 0;
};

// The process's budget, DECODE_MEMORY_BUDGET.
DecodeBudget& decode_budget();

// One decode's turn: from its start, a place beside the other decodes or the library alone, and
// the memory it holds. Ends (the memory given back) when it goes out of scope; the libvips
// objects of the decode must be gone by then.
class DecodeTurn {
 public:
  enum class Mode { beside_others, alone };
  // A `stop` requested while the turn waits ends the wait: the turn is then not taken.
  DecodeTurn(DecodeBudget& budget, Mode mode, std::stop_token stop = {});
  ~DecodeTurn();
  DecodeTurn(const DecodeTurn&) = delete;
  DecodeTurn& operator=(const DecodeTurn&) = delete;

  // Holds `bytes` of the budget in place of what this turn held, waiting while the other
  // decodes hold too much for them. At most the budget's capacity. False, holding nothing, when
  // the turn was not taken or its stop was requested meanwhile.
  bool hold(std::uint64_t bytes);
  bool taken() const { return taken_; }
  bool alone() const { return taken_ && mode_ == Mode::alone; }

 private:
  DecodeBudget& budget_;
  Mode mode_;
  std::stop_token stop_;
  bool taken_ = false;
  std::uint64_t held_ = 0;
};

// The library's own description of the last failure of a decode running alone, its lines joined
// into one; `warnings` when the error buffer holds nothing. A line said twice (the loaders read
// the header twice) is kept once. Empty beside other decodes: the buffer is not this one's.
std::string library_error(const DecodeTurn& turn, std::string_view warnings = {});

// Why a decode failed: refused by the policy, or by the decoder. `reason` is the library's own
// description, or the policy's text; empty when the decode did not run alone (only then is the
// library's description its own).
struct DecodeFailure {
  bool too_large = false;
  std::string reason;
};

// How a picture is fitted. `size` gives the fitted size of a picture of the given size.
struct FitRequest {
  // {0, 0}: nothing to decode (the caller serves the file as it is), and an empty image answers.
  std::function<PixelSize(int width, int height)> size;
  // Alpha kept as a band of its own (colour averaged weighted by it); else dropped, the colour
  // stored under transparent pixels counted like any other.
  bool keep_alpha = false;
  // A reduced decode keeps a margin of detail above the fitted size, so that the result matches
  // a full decode; else any reduced size at least as large as the fitted one is taken.
  bool fine = false;
  DecodeBudget* budget = nullptr;  // the process's when null
  // Requested when the program is closing: a decode waiting for its turn, or between two strips
  // of rows, gives up.
  std::stop_token stop;
};

// Decodes the open file with `decoder`, streaming its rows into the resampler (only what the
// policy counts is ever held), and fits it as `request` says. 8-bit samples: grey or RGB, with
// alpha when kept and present. A failure is retried alone when `explain` asks for the reason.
std::expected<FittedImage, DecodeFailure> decode_fitted(int fd, const std::string& path, ImageDecoder decoder,
                                                        const FitRequest& request, bool explain);

// The buffer of every DCT coefficient that libjpeg fills before the pixels of a JPEG that comes
// in several scans (progressive, or components in scans of their own), which a reduced decode
// still needs whole. 0 for a JPEG decoded in one scan, or when its header cannot be read.
std::uint64_t jpeg_coefficient_buffer_bytes(int fd);

}  // namespace tovrin::commands
