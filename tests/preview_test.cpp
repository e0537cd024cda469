// Card previews for the asset scheme: their size, form and alpha, the files served as they are,
// the cache and what makes it miss, files that cannot be decoded or are not files at all, the
// one decode policy previews share with thumbnails (its limits, the turns decodes take in one
// memory budget, the memory given back, the library's reasons told to the call that caused
// them), and calls from several threads. Images are made with libvips.

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/image_source.hpp"
#include "catalogue/preview.hpp"
#include "catalogue/thumbnail.hpp"
#include "image_headers.hpp"
#include "scratch_folder.hpp"

namespace fs = std::filesystem;
using namespace tovrin::commands;
using tovrin::testing_support::ScratchFolder;

// In the enum's own namespace, where GoogleTest looks for it, so that a failed check names the
// failure rather than showing its number.
namespace tovrin::commands {
void PrintTo(AssetFailure failure, std::ostream* os) {
  switch (failure) {
    case AssetFailure::not_found: *os << "not_found"; break;
    case AssetFailure::unreadable: *os << "unreadable"; break;
    case AssetFailure::not_decodable: *os << "not_decodable"; break;
    case AssetFailure::too_large: *os << "too_large"; break;
  }
}
}  // namespace tovrin::commands

namespace {

struct Unref {
  void operator()(void* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
using Image = std::unique_ptr<VipsImage, Unref>;
using Bytes = std::string;
using image_headers::claim_jpeg_size;
using image_headers::claim_png_size;

template <typename Operation>
Image make(Operation&& operation) {
  static const bool started = VIPS_INIT("preview_test") == 0;
  EXPECT_TRUE(started);
  VipsImage* out = nullptr;
  const int status = operation(&out);
  EXPECT_EQ(status, 0) << vips_error_buffer();
  return Image(status == 0 ? out : nullptr);
}

// Soft coloured blobs and fine grain, so that JPEG and WebP have detail to encode.
Image textured(int width, int height, int bands) {
  Image noise = make([&](VipsImage** out) { return vips_gaussnoise(out, width, height, "sigma", 40.0, "mean", 128.0, nullptr); });
  Image banded = make([&](VipsImage** out) {
    std::vector<VipsImage*> copies(static_cast<size_t>(bands), noise.get());
    return vips_bandjoin(copies.data(), out, bands, nullptr);
  });
  Image cast = make([&](VipsImage** out) { return vips_cast(banded.get(), out, VIPS_FORMAT_UCHAR, nullptr); });
  return make([&](VipsImage** out) {
    return vips_copy(cast.get(), out, "interpretation", bands <= 2 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB,
                     nullptr);
  });
}

// Opaque `right` on the right half; on the left, `left` stored under fully transparent pixels.
// Three colour bands make sRGB with alpha, one grey with alpha.
Image half_transparent(int width, int height, const std::vector<std::uint8_t>& right = {220, 20, 20},
                       const std::vector<std::uint8_t>& left = {0, 200, 20}) {
  const size_t bands = right.size() + 1;
  std::vector<std::uint8_t> pixels(static_cast<size_t>(width) * height * bands);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * bands];
      const bool on_right = x >= width / 2;
      std::copy(on_right ? right.begin() : left.begin(), on_right ? right.end() : left.end(), p);
      p[bands - 1] = on_right ? 255 : 0;
    }
  }
  return make([&](VipsImage** out) {
    *out = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), width, height, static_cast<int>(bands),
                                           VIPS_FORMAT_UCHAR);
    if (*out != nullptr) (*out)->Type = bands == 2 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
    return *out == nullptr ? -1 : 0;
  });
}

Bytes take_buffer(void* data, size_t size) {
  Bytes bytes(static_cast<const char*>(data), size);
  g_free(data);
  return bytes;
}

enum class Format { jpeg, progressive_jpeg, png, interlaced_png, png16, webp };

Bytes encode(VipsImage* image, Format format) {
  void* data = nullptr;
  size_t size = 0;
  int status = -1;
  switch (format) {
    case Format::jpeg: status = vips_jpegsave_buffer(image, &data, &size, "Q", 85, nullptr); break;
    case Format::progressive_jpeg:
      status = vips_jpegsave_buffer(image, &data, &size, "Q", 85, "interlace", TRUE, nullptr);
      break;
    case Format::png: status = vips_pngsave_buffer(image, &data, &size, "compression", 1, nullptr); break;
    case Format::interlaced_png:
      status = vips_pngsave_buffer(image, &data, &size, "compression", 1, "interlace", TRUE, nullptr);
      break;
    case Format::png16: {
      Image wide = make([&](VipsImage** out) { return vips_cast(image, out, VIPS_FORMAT_USHORT, nullptr); });
      Image shifted = make([&](VipsImage** out) { return vips_linear1(wide.get(), out, 257.0, 0.0, nullptr); });
      Image tagged = make([&](VipsImage** out) {
        Image narrowed = make([&](VipsImage** o) { return vips_cast(shifted.get(), o, VIPS_FORMAT_USHORT, nullptr); });
        return vips_copy(narrowed.get(), out, "interpretation",
                         image->Bands <= 2 ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_RGB16, nullptr);
      });
      status = vips_pngsave_buffer(tagged.get(), &data, &size, "bitdepth", 16, "compression", 1, nullptr);
      break;
    }
    case Format::webp: status = vips_webpsave_buffer(image, &data, &size, "Q", 90, nullptr); break;
  }
  EXPECT_EQ(status, 0) << vips_error_buffer();
  return take_buffer(data, size);
}

// A JPEG that says it was taken with the camera turned: EXIF orientation 6 (rotate 90° clockwise).
Bytes turned_jpeg(int width, int height) {
  Image image = textured(width, height, 3);
  Image tagged = make([&](VipsImage** out) { return vips_copy(image.get(), out, nullptr); });
  vips_image_set_int(tagged.get(), "orientation", 6);
  return encode(tagged.get(), Format::jpeg);
}

std::string write(const ScratchFolder& folder, const std::string& name, const Bytes& bytes) {
  const fs::path file = folder / name;
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return file.string();
}

Bytes read_all(int fd) {
  Bytes bytes;
  char buffer[65536];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(got));
  return bytes;
}

// The preview's bytes decoded by the loader its media type names, into memory.
Image decode_preview(const Preview& preview) {
  Image loaded = make([&](VipsImage** out) {
    void* data = const_cast<char*>(preview.bytes.data());
    return preview.media_type == "image/webp" ? vips_webpload_buffer(data, preview.bytes.size(), out, nullptr)
                                              : vips_jpegload_buffer(data, preview.bytes.size(), out, nullptr);
  });
  return make([&](VipsImage** out) {
    *out = loaded ? vips_image_copy_memory(loaded.get()) : nullptr;
    return *out == nullptr ? -1 : 0;
  });
}

std::vector<double> pixel_at(VipsImage* image, int x, int y) {
  double* values = nullptr;
  int count = 0;
  EXPECT_EQ(vips_getpoint(image, &values, &count, x, y, nullptr), 0) << vips_error_buffer();
  std::vector<double> pixel(values, values + count);
  g_free(values);
  return pixel;
}

void set_mtime(const std::string& path, std::int64_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// ------------------------------------------------------------------------------------------------
// What a file gets: a preview of the right size, form and bands, or the file itself.

struct SizeCase {
  const char* label;
  const char* name;
  std::function<Bytes()> file;
  int width;   // of the preview; 0: the file itself is answered
  int height;
  const char* media_type;
  int bands;   // of the decoded preview
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.label; }

class PreviewSize : public testing::TestWithParam<SizeCase> {};

TEST_P(PreviewSize, LongSideFitsTheCardAndTheAspectIsKept) {
  const auto& c = GetParam();
  ScratchFolder folder;
  const Bytes bytes = c.file();
  const std::string path = write(folder, c.name, bytes);
  PreviewCache cache;
  auto answer = open_asset(path, cache);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->path, path);
  if (c.width == 0) {
    ASSERT_EQ(answer->preview, nullptr) << answer->preview->width << "x" << answer->preview->height;
    ASSERT_TRUE(answer->file);
    EXPECT_EQ(answer->size, bytes.size());
    EXPECT_EQ(read_all(answer->file.get()), bytes);
    return;
  }
  ASSERT_NE(answer->preview, nullptr);
  EXPECT_FALSE(answer->file);
  EXPECT_EQ(answer->preview->media_type, c.media_type);
  EXPECT_EQ(std::make_pair(answer->preview->width, answer->preview->height), std::make_pair(c.width, c.height));
  const Image decoded = decode_preview(*answer->preview);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::make_pair(decoded->Xsize, decoded->Ysize), std::make_pair(c.width, c.height));
  EXPECT_EQ(decoded->Bands, c.bands);
}

INSTANTIATE_TEST_SUITE_P(
    Files, PreviewSize,
    testing::Values(
        SizeCase{"CameraJpeg", "IMG_0001.jpg", [] { return encode(textured(6000, 4000, 3).get(), Format::jpeg); }, 480,
                 320, "image/jpeg", 3},
        SizeCase{"PortraitJpeg", "tall.jpeg", [] { return encode(textured(1000, 1500, 3).get(), Format::jpeg); }, 320,
                 480, "image/jpeg", 3},
        SizeCase{"ProgressiveJpeg", "p.jpg", [] { return encode(textured(2400, 1600, 3).get(), Format::progressive_jpeg); },
                 480, 320, "image/jpeg", 3},
        SizeCase{"UpperCaseExtension", "SHOT.JPG", [] { return encode(textured(960, 640, 3).get(), Format::jpeg); }, 480,
                 320, "image/jpeg", 3},
        SizeCase{"JustTooLong", "strip.jpg", [] { return encode(textured(481, 20, 3).get(), Format::jpeg); }, 480, 20,
                 "image/jpeg", 3},
        SizeCase{"TurnedByTheCamera", "turned.jpg", [] { return turned_jpeg(1200, 800); }, 320, 480, "image/jpeg", 3},
        SizeCase{"OpaquePng", "flat.png", [] { return encode(textured(1200, 900, 3).get(), Format::png); }, 480, 360,
                 "image/jpeg", 3},
        SizeCase{"SixteenBitGreyPng", "grey.png", [] { return encode(textured(1000, 500, 1).get(), Format::png16); }, 480,
                 240, "image/jpeg", 1},
        SizeCase{"TransparentPng", "logo.png", [] { return encode(half_transparent(1200, 800).get(), Format::png); },
                 480, 320, "image/webp", 4},
        SizeCase{"OpaqueWebp", "w.webp", [] { return encode(textured(1000, 1000, 3).get(), Format::webp); }, 480, 480,
                 "image/jpeg", 3},
        SizeCase{"TransparentWebp", "t.webp", [] { return encode(half_transparent(1600, 900).get(), Format::webp); },
                 480, 270, "image/webp", 4},
        // Small in pixels but not in bytes: the data after the picture never reach the page.
        SizeCase{"SmallJpegWithATail", "tail.jpg",
                 [] { return encode(textured(64, 64, 3).get(), Format::jpeg) + Bytes(5u << 20, '\x7f'); }, 64, 64,
                 "image/jpeg", 3},
        SizeCase{"SmallPngWithATail", "tail.png",
                 [] { return encode(half_transparent(300, 200).get(), Format::png) + Bytes(5u << 20, '\0'); }, 300,
                 200, "image/webp", 4},
        // Small enough already: the file itself, metadata and all.
        SizeCase{"CardSizedJpeg", "small.jpg", [] { return encode(textured(480, 300, 3).get(), Format::jpeg); }, 0, 0,
                 "", 0},
        SizeCase{"SmallJpegWithSomeMetadata", "meta.jpg",
                 [] { return encode(textured(200, 100, 3).get(), Format::jpeg) + Bytes(1u << 20, '\x7f'); }, 0, 0, "", 0},
        SizeCase{"SmallTransparentPng", "icon.png", [] { return encode(half_transparent(300, 480).get(), Format::png); },
                 0, 0, "", 0},
        SizeCase{"SmallWebp", "s.webp", [] { return encode(textured(200, 100, 3).get(), Format::webp); }, 0, 0, "", 0},
        // Not a raster the scheme makes previews of, whatever it holds.
        SizeCase{"Svg", "LOGO.SVG", [] { return Bytes("<svg xmlns='http://www.w3.org/2000/svg' width='9000'/>"); }, 0,
                 0, "", 0},
        SizeCase{"JpegNamedEps", "photo.eps", [] { return encode(textured(1200, 800, 3).get(), Format::jpeg); }, 0, 0,
                 "", 0}),
    [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.label); });

// Transparent pixels stay transparent and opaque ones keep their colour, in colour and in grey.
// The same in grey: light on the right half, dark under the transparent pixels on the left.
Image half_transparent_grey(int width, int height) { return half_transparent(width, height, {200}, {30}); }

struct AlphaCase {
  const char* label;
  const char* name;
  std::function<Bytes()> file;
  std::vector<double> opaque;  // the colour on the right, within a few levels
};

void PrintTo(const AlphaCase& c, std::ostream* os) { *os << c.label; }

class PreviewAlpha : public testing::TestWithParam<AlphaCase> {};

TEST_P(PreviewAlpha, TransparencyIsKept) {
  const auto& c = GetParam();
  ScratchFolder folder;
  const std::string path = write(folder, c.name, c.file());
  PreviewCache cache;
  const auto answer = open_asset(path, cache);
  ASSERT_TRUE(answer.has_value());
  ASSERT_NE(answer->preview, nullptr);
  EXPECT_EQ(answer->preview->media_type, "image/webp");
  const Image decoded = decode_preview(*answer->preview);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->Bands, 4);
  EXPECT_EQ(pixel_at(decoded.get(), 20, 160)[3], 0.0);
  const auto right = pixel_at(decoded.get(), 460, 160);
  EXPECT_EQ(right[3], 255.0);
  for (size_t band = 0; band < 3; ++band) EXPECT_NEAR(right[band], c.opaque[band], 24.0) << "band " << band;
}

INSTANTIATE_TEST_SUITE_P(
    Files, PreviewAlpha,
    testing::Values(
        AlphaCase{"RgbaPng", "a.png", [] { return encode(half_transparent(1200, 800).get(), Format::png); }, {220, 20, 20}},
        AlphaCase{"RgbaWebp", "a.webp", [] { return encode(half_transparent(1200, 800).get(), Format::webp); },
                  {220, 20, 20}},
        AlphaCase{"GreyAndAlphaPng", "g.png", [] { return encode(half_transparent_grey(1200, 800).get(), Format::png); },
                  {200, 200, 200}},
        AlphaCase{"SixteenBitGreyAndAlphaPng", "g16.png",
                  [] { return encode(half_transparent_grey(1200, 800).get(), Format::png16); }, {200, 200, 200}}),
    [](const testing::TestParamInfo<AlphaCase>& info) { return std::string(info.param.label); });

// ------------------------------------------------------------------------------------------------
// The cache: a file unchanged is answered from it; a change of size or of modification time is
// a new file, and so is another path.

TEST(PreviewCaching, HitsWhileTheFileIsUnchangedAndMissesOnANewSizeOrTime) {
  ScratchFolder folder;
  const std::string path = write(folder, "photo.jpg", encode(textured(1200, 800, 3).get(), Format::jpeg));
  set_mtime(path, 1'700'000'000);
  PreviewCache cache;
  const auto first = open_asset(path, cache);
  ASSERT_TRUE(first.has_value() && first->preview);
  EXPECT_EQ(cache.bytes(), first->preview->bytes.size());

  const auto again = open_asset(path, cache);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->preview, first->preview);

  // The same pixels with a new time: made again.
  set_mtime(path, 1'700'000'100);
  const auto touched = open_asset(path, cache);
  ASSERT_TRUE(touched.has_value() && touched->preview);
  EXPECT_NE(touched->preview, first->preview);
  EXPECT_EQ(touched->preview->width, 480);

  // Another picture written with the old time put back: the size tells it apart.
  write(folder, "photo.jpg", encode(textured(800, 1200, 3).get(), Format::jpeg));
  set_mtime(path, 1'700'000'100);
  const auto replaced = open_asset(path, cache);
  ASSERT_TRUE(replaced.has_value() && replaced->preview);
  EXPECT_EQ(std::make_pair(replaced->preview->width, replaced->preview->height), std::make_pair(320, 480));
  EXPECT_EQ(cache.bytes(), replaced->preview->bytes.size());

  // Another path of the same size and time is another file.
  const std::string twin = (folder / "twin.jpg").string();
  fs::copy_file(path, twin);
  set_mtime(twin, 1'700'000'100);
  const auto other = open_asset(twin, cache);
  ASSERT_TRUE(other.has_value() && other->preview);
  EXPECT_NE(other->preview, replaced->preview);
}

TEST(PreviewCaching, KeepsTheMostRecentlyUsedWithinItsBounds) {
  const auto preview = [](size_t size) {
    auto made = std::make_shared<Preview>();
    made->bytes.assign(size, 'x');
    return made;
  };
  const auto key = [](const char* path) { return PreviewCache::Key{path, 10, 20}; };
  PreviewCache cache(1000, 2);
  cache.keep(key("/a"), preview(100));
  cache.keep(key("/b"), preview(100));
  ASSERT_NE(cache.find(key("/a")), nullptr);  // /a is now the more recent
  cache.keep(key("/c"), preview(100));
  EXPECT_NE(cache.find(key("/a")), nullptr);
  EXPECT_EQ(cache.find(key("/b")), nullptr);
  EXPECT_NE(cache.find(key("/c")), nullptr);
  EXPECT_EQ(cache.bytes(), 200u);

  // The byte bound drops the least recently used until the new one fits (/c was asked for last);
  // one larger than the whole bound is not kept and drops nothing.
  cache.keep(key("/d"), preview(900));
  EXPECT_EQ(cache.find(key("/a")), nullptr);
  EXPECT_NE(cache.find(key("/c")), nullptr);
  EXPECT_NE(cache.find(key("/d")), nullptr);
  EXPECT_EQ(cache.bytes(), 1000u);
  cache.keep(key("/e"), preview(1001));
  EXPECT_EQ(cache.find(key("/e")), nullptr);
  EXPECT_EQ(cache.bytes(), 1000u);
  // A stale entry goes when it is met.
  EXPECT_EQ(cache.find(PreviewCache::Key{"/d", 10, 21}), nullptr);
  EXPECT_EQ(cache.bytes(), 100u);
}

// ------------------------------------------------------------------------------------------------
// Files that cannot be previewed fail, so that the page falls back to the thumbnail command.

Bytes cut(const Bytes& bytes, double fraction) { return bytes.substr(0, static_cast<size_t>(bytes.size() * fraction)); }

// A PNG whose IHDR claims `width` × `height` while its data stay those of a tiny image.
Bytes png_claiming(std::uint32_t width, std::uint32_t height) {
  Bytes png = encode(textured(8, 8, 3).get(), Format::png);
  claim_png_size(png, width, height);
  return png;
}

// A JPEG whose frame header claims `width` × `height`: the header of a tiny real one.
Bytes jpeg_claiming(unsigned width, unsigned height, bool progressive) {
  Bytes jpeg = encode(textured(16, 16, 3).get(), progressive ? Format::progressive_jpeg : Format::jpeg);
  if (!claim_jpeg_size(jpeg, width, height, progressive)) ADD_FAILURE() << "no frame header in the generated JPEG";
  return jpeg;
}

// Beside what every preview holds (the sums of a 480 × 480 picture, 8,294,400 bytes, and its
// strips of rows), room for a little more.
DecodeBudget g_twelve_mebibytes(12 * 1024 * 1024);
DecodeBudget g_hundred_kibibytes(100 * 1024);

struct FailureCase {
  const char* label;
  const char* name;
  std::function<Bytes()> file;
  AssetFailure failure;
  PreviewLimits limits = {};
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class PreviewFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(PreviewFailure, FailsWithoutDecodingPastTheLimits) {
  const auto& c = GetParam();
  ScratchFolder folder;
  const std::string path = write(folder, c.name, c.file());
  PreviewCache cache;
  const auto answer = open_asset(path, cache, c.limits);
  ASSERT_FALSE(answer.has_value()) << (answer->preview ? "a preview" : "the file itself");
  EXPECT_EQ(answer.error(), c.failure);
  EXPECT_EQ(cache.bytes(), 0u);
}

const PreviewLimits kTwelveMebibytes{PREVIEW_LONG_SIDE, PREVIEW_FILE_ITSELF_BYTES, &g_twelve_mebibytes};

INSTANTIATE_TEST_SUITE_P(
    Files, PreviewFailure,
    testing::Values(
        FailureCase{"TruncatedJpeg", "cut.jpg", [] { return cut(encode(textured(1600, 1200, 3).get(), Format::jpeg), 0.5); },
                    AssetFailure::not_decodable},
        FailureCase{"TruncatedPng", "cut.png", [] { return cut(encode(textured(1600, 1200, 3).get(), Format::png), 0.5); },
                    AssetFailure::not_decodable},
        FailureCase{"PngNamedJpg", "disguised.jpg", [] { return encode(textured(1200, 800, 3).get(), Format::png); },
                    AssetFailure::not_decodable},
        FailureCase{"Empty", "empty.png", [] { return Bytes(); }, AssetFailure::not_decodable},
        FailureCase{"EmptyWebp", "empty.webp", [] { return Bytes(); }, AssetFailure::not_decodable},
        FailureCase{"Garbage", "noise.webp", [] { return Bytes(5000, '\x5a'); }, AssetFailure::not_decodable},
        // Headers of decompression bombs: refused before their pixels are decoded.
        FailureCase{"JpegOf65000Squared", "bomb.jpg", [] { return jpeg_claiming(65000, 65000, false); },
                    AssetFailure::too_large},
        FailureCase{"PngOf20000Squared", "bomb.png", [] { return png_claiming(20000, 20000); }, AssetFailure::too_large},
        // What the decoder must hold is counted at the scale it decodes at: all the coefficients
        // of a progressive JPEG (2000² at 4:2:0, 12,000,000 bytes here), the whole of an
        // interlaced PNG (1400² × 3), the data of a WebP.
        FailureCase{"ProgressiveJpegCoefficients", "p.jpg",
                    [] { return encode(textured(2000, 2000, 3).get(), Format::progressive_jpeg); },
                    AssetFailure::too_large, kTwelveMebibytes},
        FailureCase{"InterlacedPng", "i.png", [] { return encode(textured(1400, 1400, 3).get(), Format::interlaced_png); },
                    AssetFailure::too_large, kTwelveMebibytes},
        FailureCase{"WebpData", "big.webp", [] { return encode(textured(2000, 2000, 3).get(), Format::webp); },
                    AssetFailure::too_large,
                    PreviewLimits{PREVIEW_LONG_SIDE, PREVIEW_FILE_ITSELF_BYTES, &g_hundred_kibibytes}}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.label); });

// The same files under the same limits, decoded in one scan or row by row, are previewed: the
// limits above count what those forms need, not the size of the picture.
TEST(PreviewDecodeLimits, StreamedFormsOfTheSamePicturesPassTheSameLimits) {
  ScratchFolder folder;
  const std::string baseline = write(folder, "b.jpg", encode(textured(2000, 2000, 3).get(), Format::jpeg));
  const std::string plain = write(folder, "plain.png", encode(textured(1400, 1400, 3).get(), Format::png));
  for (const auto& path : {baseline, plain}) {
    PreviewCache cache;
    const auto answer = open_asset(path, cache, kTwelveMebibytes);
    ASSERT_TRUE(answer.has_value()) << path;
    ASSERT_NE(answer->preview, nullptr) << path;
    EXPECT_EQ(answer->preview->width, 480);
  }
}

// Not files: answered at once as not found, never waited on. A named pipe opened for reading in
// the ordinary way would wait for a writer; the watchdog plays one, so that such a wait fails
// the test instead of hanging it.
TEST(PreviewPath, FoldersPipesAndMissingFilesAreNotFoundAtOnce) {
  ScratchFolder folder;
  const std::string good = write(folder, "good.jpg", encode(textured(1200, 800, 3).get(), Format::jpeg));
  const std::string pipe = (folder / "pipe.jpg").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::create_directory(folder / "folder.png");
  fs::create_symlink(folder / "nothing.jpg", folder / "dangling.jpg");
  fs::create_symlink(good, folder / "link.jpg");
  const std::string nul_path = (folder / "good.jpg").string() + std::string(1, '\0') + ".txt";

  PreviewCache cache;
  for (const std::string& path : {pipe, (folder / "folder.png").string(), (folder / "missing.jpg").string(),
                                  (folder / "dangling.jpg").string(), nul_path, std::string("good.jpg"),
                                  std::string()}) {
    SCOPED_TRACE(path);
    auto call = std::async(std::launch::async, [&] { return open_asset(path, cache); });
    if (call.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      ADD_FAILURE() << "the call waited on the pipe";
      if (writer >= 0) ::close(writer);
    }
    const auto answer = call.get();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), AssetFailure::not_found);
  }
  // A link to a file is followed.
  const auto linked = open_asset((folder / "link.jpg").string(), cache);
  ASSERT_TRUE(linked.has_value());
  ASSERT_NE(linked->preview, nullptr);
  EXPECT_EQ(linked->preview->width, 480);
}

TEST(PreviewPath, ALossyNameIsTheFileItStandsFor) {
  ScratchFolder folder;
  const std::string real = (folder / "caf\xE9.jpg").string();
  write(folder, "caf\xE9.jpg", encode(textured(1200, 800, 3).get(), Format::jpeg));
  PreviewCache cache;
  const auto answer = open_asset((folder / "caf\xEF\xBF\xBD.jpg").string(), cache);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->path, real);
  ASSERT_NE(answer->preview, nullptr);
  EXPECT_EQ(answer->preview->width, 480);
}

// What is there is looked at before anything is opened: a named pipe (or a device) is never
// opened, which would release a writer waiting on it. The pipe's own opens are watched.
TEST(PreviewPath, ANamedPipeIsNeverOpened) {
  ScratchFolder folder;
  const std::string pipe = (folder / "pipe.jpg").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::create_symlink(pipe, folder / "link-to-pipe.png");
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, pipe.c_str(), IN_OPEN), 0);
  PreviewCache cache;
  for (const std::string& path : {pipe, (folder / "link-to-pipe.png").string()}) {
    SCOPED_TRACE(path);
    const auto answer = open_asset(path, cache);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), AssetFailure::not_found);
    alignas(inotify_event) char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "the pipe was opened";
  }
  ::close(watch);
}

// ------------------------------------------------------------------------------------------------
// One decode policy for previews and thumbnails. The headers of small real JPEGs claim the sizes
// of big photos: a claim the policy lets through reaches the decoder; one it refuses never gets
// there. Photos of up to 100 megapixels pass, in every layout
// cameras and their software write (the decoder fills in the scans a progressive one lacks, or
// fails on them); what would hold more than the budget is refused by both.

Bytes jpeg_layout_claiming(unsigned width, unsigned height, bool progressive, bool subsampled) {
  Image tiny = textured(16, 16, 3);
  void* data = nullptr;
  size_t size = 0;
  EXPECT_EQ(vips_jpegsave_buffer(tiny.get(), &data, &size, "Q", 80, "interlace", progressive, "subsample_mode",
                                 subsampled ? VIPS_FOREIGN_SUBSAMPLE_ON : VIPS_FOREIGN_SUBSAMPLE_OFF, nullptr),
            0)
      << vips_error_buffer();
  Bytes jpeg = take_buffer(data, size);
  if (!claim_jpeg_size(jpeg, width, height, progressive)) ADD_FAILURE() << "no frame header in the generated JPEG";
  return jpeg;
}

struct PolicyCase {
  const char* label;
  std::function<Bytes()> file;
  const char* name;
  bool refused;
};

void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.label; }

class OneDecodePolicy : public testing::TestWithParam<PolicyCase> {};

TEST_P(OneDecodePolicy, PreviewsAndThumbnailsPassOrRefuseTheSamePictures) {
  const auto& c = GetParam();
  ScratchFolder folder;
  const std::string path = write(folder, c.name, c.file());
  PreviewCache cache;
  const auto preview = open_asset(path, cache);
  if (c.refused) {
    ASSERT_FALSE(preview.has_value());
    EXPECT_EQ(preview.error(), AssetFailure::too_large);
  } else if (!preview) {
    EXPECT_EQ(preview.error(), AssetFailure::not_decodable);
  }
  const auto thumbnail = get_file_thumbnail(path);
  const bool limit = !thumbnail && (thumbnail.error().find("Memory limit exceeded") != std::string::npos ||
                                    thumbnail.error().find("Image too large") != std::string::npos);
  EXPECT_EQ(limit, c.refused) << (thumbnail ? "a thumbnail" : thumbnail.error());
}

INSTANTIATE_TEST_SUITE_P(
    Claims, OneDecodePolicy,
    testing::Values(
        PolicyCase{"Progressive444Of45Megapixels", [] { return jpeg_layout_claiming(8256, 5504, true, false); },
                   "d850.jpg", false},
        PolicyCase{"Progressive444Of60Megapixels", [] { return jpeg_layout_claiming(9504, 6336, true, false); },
                   "a7r.jpg", false},
        PolicyCase{"Progressive444Of100Megapixels", [] { return jpeg_layout_claiming(12288, 8192, true, false); },
                   "gfx.jpg", false},
        PolicyCase{"Progressive420Of100Megapixels", [] { return jpeg_layout_claiming(12288, 8192, true, true); },
                   "gfx420.jpg", false},
        PolicyCase{"InterlacedPngOf100Megapixels",
                   [] {
                     Bytes png = encode(textured(8, 8, 3).get(), Format::png);
                     png[28] = 1;  // interlaced, under the CRC the size claim rewrites
                     claim_png_size(png, 12288, 8192);
                     return png;
                   },
                   "pano.png", false},
        PolicyCase{"Progressive444OverTheBudget", [] { return jpeg_layout_claiming(16000, 16000, true, false); },
                   "huge.jpg", true},
        PolicyCase{"PixelsOverTheLimit", [] { return jpeg_layout_claiming(20000, 20000, false, true); }, "wide.jpg",
                   true}),
    [](const testing::TestParamInfo<PolicyCase>& info) { return std::string(info.param.label); });

// Decodes that do not fit in the budget together take turns: each of these needs more than half
// of it, and every one is made while the most held at once stays within it.
TEST(DecodeTurns, BigDecodesTakeTurnsInsteadOfBeingRefused) {
  ScratchFolder folder;
  // 2000² at 4:2:0 in several scans: 12,000,000 bytes of coefficients, decoded at 1/4 (500 × 500,
  // 4 strips of 64 rows, 384,000 bytes) into the sums of 480 × 480 (8,294,400): 20,678,400 each.
  const Bytes photo = encode(textured(2000, 2000, 3).get(), Format::progressive_jpeg);
  std::vector<std::string> paths;
  for (int i = 0; i < 8; ++i) paths.push_back(write(folder, "p" + std::to_string(i) + ".jpg", photo));
  DecodeBudget budget(30'000'000);
  const PreviewLimits limits{PREVIEW_LONG_SIDE, PREVIEW_FILE_ITSELF_BYTES, &budget};
  PreviewCache cache;
  std::atomic<int> made{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = t; i < 8; i += 4) {
        const auto answer = open_asset(paths[static_cast<size_t>(i)], cache, limits);
        made += answer.has_value() && answer->preview && answer->preview->width == 480;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(made.load(), 8);
  EXPECT_GE(budget.peak(), 20'678'400u);
  EXPECT_LE(budget.peak(), budget.capacity());
}

// ------------------------------------------------------------------------------------------------
// Memory: a decode holds what the policy counts and no more, and what decodes freed goes back to
// the system once they are done. Measured on this process: its peak resident size is reset
// before the work (Linux's clear_refs) and read after.

std::uint64_t status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::strlen(field)));
  }
  ADD_FAILURE() << "no " << field << " in /proc/self/status";
  return 0;
}

void reset_peak_memory() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

// A picture too large for memory at full size, written a strip at a time: 16-bit RGBA, a
// gradient with some grain so the PNG is neither trivial nor large.
void write_wide_png(const std::string& path, int width, int height, bool interlaced) {
  Image xy = make([&](VipsImage** out) { return vips_xyz(out, width, height, nullptr); });
  Image sum = make([&](VipsImage** out) {
    VipsImage* bands[2] = {nullptr, nullptr};
    int status = vips_extract_band(xy.get(), &bands[0], 0, nullptr) || vips_extract_band(xy.get(), &bands[1], 1, nullptr);
    Image x(bands[0]), y(bands[1]);
    if (status != 0) return status;
    return vips_add(x.get(), y.get(), out, nullptr);
  });
  Image scaled = make([&](VipsImage** out) { return vips_linear1(sum.get(), out, 65535.0 / (width + height), 0.0, nullptr); });
  Image rgba = make([&](VipsImage** out) {
    VipsImage* copies[4] = {scaled.get(), scaled.get(), scaled.get(), scaled.get()};
    return vips_bandjoin(copies, out, 4, nullptr);
  });
  Image wide = make([&](VipsImage** out) { return vips_cast(rgba.get(), out, VIPS_FORMAT_USHORT, nullptr); });
  Image tagged = make([&](VipsImage** out) { return vips_copy(wide.get(), out, "interpretation", VIPS_INTERPRETATION_RGB16, nullptr); });
  ASSERT_EQ(vips_pngsave(tagged.get(), path.c_str(), "compression", 1, "interlace", interlaced, nullptr), 0)
      << vips_error_buffer();
}

TEST(PreviewMemory, AWidePngIsStreamedThroughTheResampler) {
  ScratchFolder folder;
  // 6000 × 4000 × 8 bytes: 192,000,000 bytes of pixels at full size.
  const std::string path = (folder / "panorama.png").string();
  write_wide_png(path, 6000, 4000, false);
  PreviewCache cache;
  reset_peak_memory();
  const std::uint64_t before = status_kib("VmRSS:");
  const auto answer = open_asset(path, cache);
  const std::uint64_t peak = status_kib("VmHWM:");
  ASSERT_TRUE(answer.has_value());
  ASSERT_NE(answer->preview, nullptr);
  EXPECT_EQ(std::make_pair(answer->preview->width, answer->preview->height), std::make_pair(480, 320));
  // Strips of 6000 × 8 bytes, four of 64 rows in flight (12 MiB), the sums, and what the
  // sequential reader and the decoder keep: far from the 183 MiB of the whole picture.
  EXPECT_LT(peak - before, 96u * 1024) << "KiB over the resident size before";
}

TEST(PreviewMemory, WhatTheWorkersFreedGoesBackWhenTheyAreDone) {
  ScratchFolder folder;
  // Progressive photos: each decode takes 4000 × 3000 × 1.5 × 2 bytes of coefficients.
  const Bytes photo = encode(textured(4000, 3000, 3).get(), Format::progressive_jpeg);
  std::vector<std::string> paths;
  for (int i = 0; i < 16; ++i) paths.push_back(write(folder, "IMG_" + std::to_string(i) + ".jpg", photo));
  PreviewCache cache;
  (void)open_asset(paths[0], cache);  // the library's own start-up
  reset_peak_memory();
  const std::uint64_t before = status_kib("VmRSS:");
  std::vector<std::thread> threads;
  std::atomic<int> made{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = 1 + static_cast<size_t>(t); i < paths.size(); i += 4) made += open_asset(paths[i], cache).has_value();
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(made.load(), 15);
  const std::uint64_t peak = status_kib("VmHWM:");
  const std::uint64_t after = status_kib("VmRSS:");
  EXPECT_GT(peak - before, 32u * 1024) << "KiB: the decodes held less than their coefficients";
  EXPECT_LT(after - std::min(after, before), 32u * 1024) << "KiB kept after the decodes (peak " << peak - before << ")";
}

// ------------------------------------------------------------------------------------------------
// libvips keeps one error buffer for the whole process. Previews failing on their own files while
// thumbnails fail on theirs: every thumbnail still gives its own file's reason.
TEST(LibraryErrors, AThumbnailGivesItsOwnFilesReasonWhilePreviewsFail) {
  ScratchFolder folder;
  const std::string jpeg_as_png = write(folder, "disguised.png", encode(textured(64, 64, 3).get(), Format::jpeg));
  const std::string png_as_jpeg = write(folder, "disguised.jpg", encode(textured(64, 64, 3).get(), Format::png));
  const std::string cut_jpeg =
      write(folder, "cut.jpg", encode(textured(1600, 1200, 3).get(), Format::jpeg).substr(0, 40000));
  const std::vector<std::string> broken_previews = {
      write(folder, "p1.jpg", encode(textured(1200, 900, 3).get(), Format::png)),
      write(folder, "p2.png", encode(textured(1200, 900, 3).get(), Format::jpeg)),
      write(folder, "p3.webp", Bytes(5000, '\x5a')),
      write(folder, "p4.jpg", encode(textured(1600, 1200, 3).get(), Format::jpeg).substr(0, 30000))};
  const std::vector<std::pair<std::string, std::string>> expected = {
      {jpeg_as_png, get_file_thumbnail(jpeg_as_png).error()},
      {png_as_jpeg, get_file_thumbnail(png_as_jpeg).error()},
      {cut_jpeg, get_file_thumbnail(cut_jpeg).error()}};
  for (const auto& [path, text] : expected) ASSERT_NE(text.find("Failed to open image: "), std::string::npos) << text;

  std::atomic<bool> stop{false};
  std::vector<std::thread> previews;
  for (int t = 0; t < 4; ++t) {
    previews.emplace_back([&, t] {
      PreviewCache cache;
      for (size_t i = static_cast<size_t>(t); !stop; ++i) (void)open_asset(broken_previews[i % broken_previews.size()], cache);
    });
  }
  std::vector<std::string> wrong;
  for (int round = 0; round < 60; ++round) {
    const auto& [path, text] = expected[static_cast<size_t>(round) % expected.size()];
    const auto answer = get_file_thumbnail(path);
    if (answer.has_value() || answer.error() != text) wrong.push_back(answer ? "an image" : answer.error());
  }
  stop = true;
  for (auto& thread : previews) thread.join();
  EXPECT_EQ(wrong, std::vector<std::string>{});
}

// ------------------------------------------------------------------------------------------------
// The scheme asks from several worker threads at once, through one cache.

TEST(PreviewThreads, EachCallAnswersForItsOwnFile) {
  ScratchFolder folder;
  struct Expected {
    std::string path;
    int width;  // 0: the file itself; -1: a failure
  };
  const std::vector<Expected> files = {
      {write(folder, "wide.jpg", encode(textured(1500, 1000, 3).get(), Format::jpeg)), 480},
      {write(folder, "tall.png", encode(textured(600, 900, 3).get(), Format::png)), 320},
      {write(folder, "alpha.webp", encode(half_transparent(1000, 800).get(), Format::webp)), 480},
      {write(folder, "small.jpg", encode(textured(300, 200, 3).get(), Format::jpeg)), 0},
      {write(folder, "cut.jpg", cut(encode(textured(1600, 1200, 3).get(), Format::jpeg), 0.4)), -1},
  };
  PreviewCache cache(64 * 1024, 2);  // small enough that entries come and go meanwhile
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 6; ++round) {
        const Expected& file = files[static_cast<size_t>(t + round) % files.size()];
        const auto answer = open_asset(file.path, cache);
        const int width = !answer ? -1 : answer->preview ? answer->preview->width : 0;
        mismatches += width != file.width;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
