// Thumbnails: fitted size, pixel forms, reduced decoding against a full decode, JPEG data URL,
// and the answers for files that cannot be opened. Every image is generated here with libvips.

#include <glib.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "command_call.hpp"
#include "catalogue/image_source.hpp"
#include "catalogue/thumbnail.hpp"
#include "image_headers.hpp"
#include "photo_pixels.hpp"

namespace fs = std::filesystem;
using namespace tovrin::commands;

namespace {

struct Unref {
  void operator()(void* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
using Image = std::unique_ptr<VipsImage, Unref>;

void start_vips() {
  static const bool started = VIPS_INIT("thumbnail_test") == 0;
  ASSERT_TRUE(started);
}

// Runs one libvips operation that makes an image and takes ownership of the result.
template <typename Operation>
Image make(Operation&& operation) {
  start_vips();
  VipsImage* out = nullptr;
  const int status = operation(&out);
  EXPECT_EQ(status, 0) << vips_error_buffer();
  return Image(status == 0 ? out : nullptr);
}

// A flat image of one colour per band, in the given sample format and interpretation.
Image flat(int width, int height, std::vector<double> colour, VipsBandFormat format = VIPS_FORMAT_UCHAR,
           VipsInterpretation interpretation = VIPS_INTERPRETATION_sRGB) {
  const int bands = static_cast<int>(colour.size());
  std::vector<double> zero(colour.size(), 0.0);
  Image black = make([&](VipsImage** out) { return vips_black(out, width, height, "bands", bands, nullptr); });
  Image lit = make([&](VipsImage** out) { return vips_linear(black.get(), out, zero.data(), colour.data(), bands, nullptr); });
  Image typed = make([&](VipsImage** out) { return vips_cast(lit.get(), out, format, nullptr); });
  return make([&](VipsImage** out) { return vips_copy(typed.get(), out, "interpretation", interpretation, nullptr); });
}

// Photo-like 8-bit content: soft blobs (random values on a 24-pixel grid, interpolated) plus
// fine grain at full size, so that both the area averaging and a reduced decode have real
// detail to get wrong.
Image textured(int width, int height, int bands) {
  const std::vector<std::uint8_t> pixels = photo_pixels::photo_like(
      width, height, bands, 24, 30, 0x9E3779B97F4A7C15ull ^ (static_cast<std::uint64_t>(width) << 20) ^ height);
  return make([&](VipsImage** image) {
    *image = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), width, height, bands, VIPS_FORMAT_UCHAR);
    if (*image != nullptr)
      (*image)->Type = bands == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
    return *image == nullptr ? -1 : 0;
  });
}

using Bytes = std::string;
using image_headers::claim_jpeg_size;
using image_headers::claim_png_size;

// The error text of an answer; a success reads as "<answered>", which no error text equals.
template <typename T>
std::string error_of(const std::expected<T, std::string>& answer) {
  return answer.has_value() ? "<answered>" : answer.error();
}

Bytes take_buffer(void* data, size_t size) {
  Bytes bytes(static_cast<const char*>(data), size);
  g_free(data);
  return bytes;
}

Bytes jpeg_bytes(VipsImage* image, int quality = 92) {
  void* data = nullptr;
  size_t size = 0;
  EXPECT_EQ(vips_jpegsave_buffer(image, &data, &size, "Q", quality, nullptr), 0) << vips_error_buffer();
  return take_buffer(data, size);
}

Bytes png_bytes(VipsImage* image, int bit_depth = 8) {
  void* data = nullptr;
  size_t size = 0;
  EXPECT_EQ(vips_pngsave_buffer(image, &data, &size, "bitdepth", bit_depth, "compression", 1, nullptr), 0)
      << vips_error_buffer();
  return take_buffer(data, size);
}

Bytes webp_bytes(VipsImage* image, bool lossless) {
  void* data = nullptr;
  size_t size = 0;
  EXPECT_EQ(vips_webpsave_buffer(image, &data, &size, "lossless", lossless, "Q", 92, "strip", TRUE, nullptr), 0)
      << vips_error_buffer();
  return take_buffer(data, size);
}

class ScratchFolder {
 public:
  ScratchFolder() {
    path_ = fs::temp_directory_path() / ("tovrin-thumbnail-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(counter_++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string write(const std::string& name, const Bytes& bytes) const {
    const fs::path file = path_ / name;
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file.string();
  }
  std::string path(const std::string& name) const { return (path_ / name).string(); }

 private:
  static inline std::atomic<int> counter_{0};
  fs::path path_;
};

// The JPEG inside a data URL, after checking the URL's form: the prefix, then standard padded
// Base64 without line breaks.
Bytes jpeg_of_data_url(const std::string& url) {
  static const std::string prefix = "data:image/jpeg;base64,";
  EXPECT_EQ(url.rfind(prefix, 0), 0u) << url.substr(0, 40);
  const std::string base64 = url.substr(prefix.size());
  static const std::regex standard_padded("^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$");
  EXPECT_TRUE(std::regex_match(base64, standard_padded));
  gsize size = 0;
  guchar* decoded = g_base64_decode(base64.c_str(), &size);
  return take_buffer(decoded, size);
}

Image decode_jpeg(const Bytes& jpeg) {
  Image image = make([&](VipsImage** out) {
    return vips_jpegload_buffer(const_cast<char*>(jpeg.data()), jpeg.size(), out, nullptr);
  });
  // The buffer is not copied: decode now, while `jpeg` is alive.
  return make([&](VipsImage** out) {
    *out = image ? vips_image_copy_memory(image.get()) : nullptr;
    return *out == nullptr ? -1 : 0;
  });
}

// First value of the first quantisation table: the IJG tables scaled for quality 75 start at 8
// (16 × 50 %), where 90 would give 3 and 50 would give 16.
int first_quantiser(const Bytes& jpeg) {
  size_t at = 2;
  while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF) {
    const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
    const size_t length = static_cast<unsigned char>(jpeg[at + 2]) * 256u + static_cast<unsigned char>(jpeg[at + 3]);
    if (marker == 0xDB && at + 5 < jpeg.size()) return static_cast<unsigned char>(jpeg[at + 5]);
    at += 2 + length;
  }
  return -1;
}

std::vector<std::uint8_t> pixels_of(VipsImage* image) {
  size_t size = 0;
  void* memory = vips_image_write_to_memory(image, &size);
  EXPECT_NE(memory, nullptr) << vips_error_buffer();
  std::vector<std::uint8_t> pixels(static_cast<const std::uint8_t*>(memory),
                                   static_cast<const std::uint8_t*>(memory) + size);
  g_free(memory);
  return pixels;
}

// Straightforward area average: every output pixel integrates the source rectangle it covers,
// partial pixels weighted by the covered part. Only the first `bands` of `stride` are used.
std::vector<double> area_average(const std::vector<std::uint8_t>& source, int width, int height, int stride,
                                 int bands, int out_width, int out_height) {
  std::vector<double> out(static_cast<size_t>(out_width) * out_height * bands);
  const double sx = static_cast<double>(width) / out_width;
  const double sy = static_cast<double>(height) / out_height;
  for (int oy = 0; oy < out_height; ++oy) {
    const double y0 = oy * sy, y1 = (oy + 1) * sy;
    for (int ox = 0; ox < out_width; ++ox) {
      const double x0 = ox * sx, x1 = (ox + 1) * sx;
      std::array<double, 3> sum{};
      double area = 0;
      for (int iy = static_cast<int>(y0); iy < height && iy < y1; ++iy) {
        const double wy = std::min(y1, iy + 1.0) - std::max(y0, static_cast<double>(iy));
        if (wy <= 0) continue;
        for (int ix = static_cast<int>(x0); ix < width && ix < x1; ++ix) {
          const double wx = std::min(x1, ix + 1.0) - std::max(x0, static_cast<double>(ix));
          if (wx <= 0) continue;
          const std::uint8_t* pixel = &source[(static_cast<size_t>(iy) * width + ix) * stride];
          for (int b = 0; b < bands; ++b) sum[b] += wx * wy * pixel[b];
          area += wx * wy;
        }
      }
      for (int b = 0; b < bands; ++b) out[(static_cast<size_t>(oy) * out_width + ox) * bands + b] = sum[b] / area;
    }
  }
  return out;
}

double psnr(const std::vector<std::uint8_t>& pixels, const std::vector<double>& reference) {
  double squared = 0;
  for (size_t i = 0; i < pixels.size(); ++i) squared += std::pow(pixels[i] - reference[i], 2);
  const double mse = squared / static_cast<double>(pixels.size());
  return 10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-12));
}

double max_difference(const std::vector<std::uint8_t>& pixels, const std::vector<double>& reference) {
  double worst = 0;
  for (size_t i = 0; i < pixels.size(); ++i) worst = std::max(worst, std::abs(pixels[i] - reference[i]));
  return worst;
}

// A PNG whose IHDR claims `width` × `height` (and interlacing, when asked) while its pixel data
// stays that of a tiny image.
Bytes png_claiming(std::uint32_t width, std::uint32_t height, int bands, bool interlaced = false) {
  std::vector<double> colour(static_cast<size_t>(bands), 90.0);
  Image tiny = flat(8, 8, colour, VIPS_FORMAT_UCHAR, bands <= 2 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB);
  Bytes png = png_bytes(tiny.get());
  png[28] = interlaced ? 1 : 0;  // the IHDR's interlace method, which the CRC below covers
  claim_png_size(png, width, height);
  return png;
}

// A baseline JPEG whose SOF0 claims `width` × `height`.
Bytes jpeg_claiming(unsigned width, unsigned height) {
  Image tiny = flat(16, 16, {90, 90, 90});
  Bytes jpeg = jpeg_bytes(tiny.get());
  if (!claim_jpeg_size(jpeg, width, height)) ADD_FAILURE() << "no SOF0 in the generated JPEG";
  return jpeg;
}

// A lossy WebP whose VP8 key frame claims `width` × `height` (14 bits each, scale bits zero).
Bytes webp_claiming(unsigned width, unsigned height) {
  Image tiny = flat(16, 16, {90, 90, 90});
  Bytes webp = webp_bytes(tiny.get(), false);
  const size_t start_code = webp.find("\x9d\x01\x2a");
  EXPECT_NE(start_code, std::string::npos);
  webp[start_code + 3] = static_cast<char>(width & 0xFF);
  webp[start_code + 4] = static_cast<char>((width >> 8) & 0x3F);
  webp[start_code + 5] = static_cast<char>(height & 0xFF);
  webp[start_code + 6] = static_cast<char>((height >> 8) & 0x3F);
  if (webp.compare(12, 4, "VP8X") == 0) {  // the extended header repeats the canvas size, minus one
    for (int i = 0; i < 3; ++i) {
      webp[24 + i] = static_cast<char>(((width - 1) >> (8 * i)) & 0xFF);
      webp[27 + i] = static_cast<char>(((height - 1) >> (8 * i)) & 0xFF);
    }
  }
  return webp;
}

// An interlaced PNG is decoded whole: 16384² × 4 bytes, with 64-row strips of 16384 × 4 bytes
// four at a time (16,777,216) and the sums of the 200 × 200 thumbnail (36 bytes a pixel).
constexpr const char* kLimitText =
    "Failed to open image: Memory limit exceeded: decoding needs 1091959040 bytes, more than the limit of 805306368";

}  // namespace

// ------------------------------------------------------------------------------------------------
// The size rule.

struct SizeCase {
  int width, height, fitted_width, fitted_height;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.width << " x " << c.height; }

class FittedSize : public testing::TestWithParam<SizeCase> {};

TEST_P(FittedSize, KeepsTheAspectRatioInsideTheBox) {
  const SizeCase& c = GetParam();
  const PixelSize fitted = fit_into_thumbnail_box(c.width, c.height);
  EXPECT_EQ(fitted.width, c.fitted_width);
  EXPECT_EQ(fitted.height, c.fitted_height);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FittedSize,
                         testing::Values(SizeCase{4000, 3000, 200, 150}, SizeCase{3000, 4000, 150, 200},
                                         SizeCase{1920, 1080, 200, 113},  // 112.5 rounds up
                                         SizeCase{6000, 4000, 200, 133}, SizeCase{300, 300, 200, 200},
                                         SizeCase{100, 50, 200, 100},  // enlarged
                                         SizeCase{1, 1000, 1, 200}, SizeCase{201, 1, 200, 1},
                                         SizeCase{10000, 3, 200, 1},  // 0.06 is raised to 1
                                         SizeCase{1, 1, 200, 200}, SizeCase{199, 200, 199, 200}));

// ------------------------------------------------------------------------------------------------
// Whole command: every decoder, reduced decoding included, gives the exact fitted size and a
// JPEG at quality 75 in a data URL; grey stays grey.

enum class Kind { jpeg, png, webp };

// A thumbnail decodes a whole picture, seconds for a camera's photo: the call runs as a task, so
// the handler returns (and the window goes on answering) before the answer comes, both for a
// picture and for an argument that does not decode.
TEST(ThumbnailCall, IsAnsweredFromTheTaskPoolAfterTheHandlerReturned) {
  ScratchFolder folder;
  const std::string path = folder.write("photo.jpg", jpeg_bytes(textured(600, 400, 3).get()));
  struct Call {
    nlohmann::json args;
    std::string answer_start;
  };
  for (const Call& call : {Call{{{"filePath", path}}, "\"data:image/jpeg;base64,"},
                           Call{{{"filePath", 7}}, "invalid args `filePath` for command `get_file_thumbnail`"}}) {
    tovrin::testing_support::ManualRuntime runtime;
    auto reply = std::make_shared<tovrin::testing_support::RecordingReply>();
    ASSERT_TRUE(tovrin::dispatch_command(tovrin::CommandCall{"get_file_thumbnail", call.args, nullptr, reply}, runtime));
    EXPECT_EQ(reply->answers, 0) << "answered inside the handler";
    EXPECT_EQ(runtime.jobs.size(), 1u);
    runtime.run_all();
    ASSERT_EQ(reply->answers, 1);
    EXPECT_EQ(reply->resolved.value_or(reply->rejected.value_or("")).rfind(call.answer_start, 0), 0u)
        << reply->resolved.value_or(reply->rejected.value_or(""));
  }
}

// Closing the program stops the thumbnails not made yet: one asked for after, and one waiting for
// its turn at the decoder, give up at once instead of holding the exit up.
TEST(ThumbnailCall, GivesUpWhenTheProgramCloses) {
  ScratchFolder folder;
  const std::string path = folder.write("photo.jpg", jpeg_bytes(textured(600, 400, 3).get()));
  const std::string closing_text = "Failed to open image: the program is closing";

  tovrin::testing_support::ManualRuntime runtime;
  runtime.closing_source.request_stop();
  auto reply = std::make_shared<tovrin::testing_support::RecordingReply>();
  tovrin::dispatch_command(tovrin::CommandCall{"get_file_thumbnail", {{"filePath", path}}, nullptr, reply}, runtime);
  runtime.run_all();
  EXPECT_EQ(reply->rejected.value_or(reply->resolved.value_or("")), closing_text);

  std::stop_source closing;
  std::expected<std::string, std::string> waited = std::string("not answered");
  {
    // A decode running alone holds the library: the thumbnail waits for its turn.
    const DecodeTurn alone(decode_budget(), DecodeTurn::Mode::alone);
    std::thread call([&] { waited = get_file_thumbnail(path, closing.get_token()); });
    closing.request_stop();
    call.join();
  }
  EXPECT_EQ(error_of(waited), closing_text);
}

struct FileCase {
  const char* name;
  Kind kind;
  int width, height, bands;
  int fitted_width, fitted_height;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class ThumbnailOfFile : public testing::TestWithParam<FileCase> {};

TEST_P(ThumbnailOfFile, AnswersAJpegDataUrlOfTheFittedSize) {
  const FileCase& c = GetParam();
  ScratchFolder folder;
  // Content does not matter for the size; a flat image keeps the large fixtures cheap.
  Image image = flat(c.width, c.height, std::vector<double>(static_cast<size_t>(c.bands), 120.0));
  const Bytes bytes = c.kind == Kind::jpeg  ? jpeg_bytes(image.get())
                      : c.kind == Kind::png ? png_bytes(image.get())
                                            : webp_bytes(image.get(), false);
  const std::string path = folder.write(c.name, bytes);

  const auto answer = tovrin::testing_support::call_command("get_file_thumbnail", {{"filePath", path}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const nlohmann::json url = nlohmann::json::parse(*answer);
  ASSERT_TRUE(url.is_string());
  const Bytes jpeg = jpeg_of_data_url(url.get<std::string>());
  ASSERT_GE(jpeg.size(), 4u);
  EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(first_quantiser(jpeg), 8);
  Image thumbnail = decode_jpeg(jpeg);
  ASSERT_TRUE(thumbnail);
  EXPECT_EQ(thumbnail->Xsize, c.fitted_width);
  EXPECT_EQ(thumbnail->Ysize, c.fitted_height);
  EXPECT_EQ(thumbnail->Bands, c.bands);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ThumbnailOfFile,
    testing::Values(FileCase{"camera.jpg", Kind::jpeg, 6000, 4000, 3, 200, 133},
                    FileCase{"Photo.JPG", Kind::jpeg, 1920, 1080, 3, 200, 113},
                    FileCase{"portrait.jpeg", Kind::jpeg, 3000, 4000, 1, 150, 200},
                    FileCase{"odd.jpg", Kind::jpeg, 4321, 2873, 3, 200, 133},
                    FileCase{"column.png", Kind::png, 1, 1000, 3, 1, 200},
                    FileCase{"row.PNG", Kind::png, 201, 1, 1, 200, 1},
                    FileCase{"small.png", Kind::png, 100, 50, 3, 200, 100},
                    FileCase{"wide.webp", Kind::webp, 4000, 3000, 3, 200, 150},
                    FileCase{"square.WebP", Kind::webp, 300, 300, 3, 200, 200},
                    // Brackets and colons are part of the name, not loader options.
                    FileCase{"shot[shrink=8]:1.jpg", Kind::jpeg, 1600, 1200, 3, 200, 150}),
    [](const testing::TestParamInfo<FileCase>& info) {
      std::string name = info.param.name;
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// ------------------------------------------------------------------------------------------------
// Pixel forms: alpha dropped with the stored colour kept, grey stays grey, 16-bit becomes 8-bit.

struct FormCase {
  const char* name;
  Kind kind;
  std::vector<double> stored;  // the image's samples, alpha last when present
  VipsBandFormat format;
  VipsInterpretation interpretation;
  std::vector<int> expected;  // 8-bit samples of the fitted image
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class PixelForm : public testing::TestWithParam<FormCase> {};

TEST_P(PixelForm, BecomesEightBitGreyOrRgbWithoutBlending) {
  const FormCase& c = GetParam();
  ScratchFolder folder;
  // Large enough that a reduced decode would be chosen if the pixel form allowed it.
  Image image = flat(1000, 750, c.stored, c.format, c.interpretation);
  const bool sixteen = c.format == VIPS_FORMAT_USHORT;
  const Bytes bytes = c.kind == Kind::png ? png_bytes(image.get(), sixteen ? 16 : 8)
                      : c.kind == Kind::webp ? webp_bytes(image.get(), true)
                                             : jpeg_bytes(image.get(), 100);
  const std::string path = folder.write(c.name, bytes);
  const auto decoder = thumbnail_decoder_for(path);
  ASSERT_TRUE(decoder.has_value()) << decoder.error();

  const auto fitted = fit_image_file(path, *decoder);
  ASSERT_TRUE(fitted.has_value()) << fitted.error();
  ASSERT_EQ(fitted->width, 200);
  ASSERT_EQ(fitted->height, 150);
  ASSERT_EQ(fitted->bands, static_cast<int>(c.expected.size()));
  const int tolerance = c.kind == Kind::jpeg ? 3 : 0;
  for (size_t i = 0; i < fitted->pixels.size(); ++i) {
    ASSERT_NEAR(fitted->pixels[i], c.expected[i % c.expected.size()], tolerance) << "sample " << i;
  }

  // The encoded thumbnail keeps the band count: a grey source gives a grey JPEG.
  const auto url = get_file_thumbnail(path);
  ASSERT_TRUE(url.has_value()) << url.error();
  Image thumbnail = decode_jpeg(jpeg_of_data_url(*url));
  EXPECT_EQ(thumbnail->Bands, static_cast<int>(c.expected.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, PixelForm,
    testing::Values(
        FormCase{"grey.png", Kind::png, {77}, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W, {77}},
        FormCase{"grey_alpha.png", Kind::png, {77, 0}, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W, {77}},
        FormCase{"rgb.png", Kind::png, {10, 200, 30}, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB, {10, 200, 30}},
        FormCase{"transparent_red.png", Kind::png, {255, 0, 0, 0}, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB,
                 {255, 0, 0}},
        FormCase{"grey16.png", Kind::png, {32896}, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_GREY16, {128}},
        FormCase{"grey16_alpha.png", Kind::png, {12850, 65535}, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_GREY16,
                 {50}},
        FormCase{"rgb16_alpha.png", Kind::png, {65535, 0, 25700, 0}, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_RGB16,
                 {255, 0, 100}},
        // The encoder rewrites the colour under fully transparent pixels; alpha 1 of 255 keeps
        // it while any blending would still show.
        FormCase{"nearly_transparent_green.webp", Kind::webp, {0, 180, 0, 1}, VIPS_FORMAT_UCHAR,
                 VIPS_INTERPRETATION_sRGB, {0, 180, 0}},
        FormCase{"rgb.webp", Kind::webp, {200, 100, 50}, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB, {200, 100, 50}},
        FormCase{"grey.jpg", Kind::jpeg, {140}, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W, {140}},
        // JPEG cannot be shown as CMYK by every web view: unprinted paper becomes white RGB.
        FormCase{"cmyk.jpg", Kind::jpeg, {0, 0, 0, 0}, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_CMYK, {255, 255, 255}}),
    [](const testing::TestParamInfo<FormCase>& info) {
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), '.', '_');
      return name;
    });

// ------------------------------------------------------------------------------------------------
// Resampling against a straightforward full-size reference.

// PNG is always decoded at full size: the fitted pixels are the area average, up to rounding.
TEST(Resampling, PngIsTheAreaAverageOfTheFullImage) {
  ScratchFolder folder;
  for (const auto& [width, height] : {std::pair{733, 411}, std::pair{201, 7}, std::pair{1000, 1000}}) {
    Image image = textured(width, height, 3);
    const std::string path = folder.write("area.png", png_bytes(image.get()));
    const auto fitted = fit_image_file(path, ImageDecoder::png);
    ASSERT_TRUE(fitted.has_value()) << fitted.error();
    const std::vector<double> reference =
        area_average(pixels_of(image.get()), width, height, 3, 3, fitted->width, fitted->height);
    EXPECT_LE(max_difference(fitted->pixels, reference), 0.5 + 1e-3) << width << " x " << height;
  }
}

// A side that grows interpolates between the two nearest source pixels (centres aligned): on a
// plane sloping along both sides every output pixel lies on the plane, where repeating the
// nearest pixel would make steps of up to six levels.
TEST(Resampling, EnlargingInterpolatesBetweenNeighbours) {
  ScratchFolder folder;
  constexpr int kWidth = 50, kHeight = 25;
  std::vector<std::uint8_t> plane(kWidth * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) plane[y * kWidth + x] = static_cast<std::uint8_t>(3 * x + 4 * y);
  Image image = make([&](VipsImage** out) {
    *out = vips_image_new_from_memory_copy(plane.data(), plane.size(), kWidth, kHeight, 1, VIPS_FORMAT_UCHAR);
    if (*out != nullptr) (*out)->Type = VIPS_INTERPRETATION_B_W;
    return *out == nullptr ? -1 : 0;
  });
  const std::string path = folder.write("plane.png", png_bytes(image.get()));

  const auto fitted = fit_image_file(path, ImageDecoder::png);
  ASSERT_TRUE(fitted.has_value()) << fitted.error();
  ASSERT_EQ(fitted->width, 200);
  ASSERT_EQ(fitted->height, 100);
  for (int row = 0; row < 100; ++row) {
    const double v = std::clamp((row + 0.5) / 4 - 0.5, 0.0, kHeight - 1.0);
    for (int col = 0; col < 200; ++col) {
      const double u = std::clamp((col + 0.5) / 4 - 0.5, 0.0, kWidth - 1.0);
      ASSERT_NEAR(fitted->pixels[static_cast<size_t>(row) * 200 + col], 3 * u + 4 * v, 0.5 + 1e-4)
          << "row " << row << ", column " << col;
    }
  }
}

// JPEG and WebP are decoded at reduced scale when the fitted image is far smaller; the result
// must stay as good as a full decode followed by area averaging.
struct ReducedCase {
  const char* name;
  Kind kind;
  int width, height;
  // A little below the PSNR this case measures (44–53 dB), so that any real loss of quality shows.
  double least_psnr_db;
};

void PrintTo(const ReducedCase& c, std::ostream* os) { *os << c.name; }

class ReducedDecode : public testing::TestWithParam<ReducedCase> {};

TEST_P(ReducedDecode, MatchesAFullDecodeFollowedByAreaAveraging) {
  const ReducedCase& c = GetParam();
  ScratchFolder folder;
  Image image = textured(c.width, c.height, 3);
  const Bytes bytes = c.kind == Kind::jpeg ? jpeg_bytes(image.get()) : webp_bytes(image.get(), false);
  const std::string path = folder.write(c.name, bytes);

  const auto fitted = fit_image_file(path, c.kind == Kind::jpeg ? ImageDecoder::jpeg : ImageDecoder::webp);
  ASSERT_TRUE(fitted.has_value()) << fitted.error();

  Image decoded = make([&](VipsImage** out) {
    return c.kind == Kind::jpeg ? vips_jpegload(path.c_str(), out, nullptr) : vips_webpload(path.c_str(), out, nullptr);
  });
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->Xsize, c.width);
  const std::vector<double> reference =
      area_average(pixels_of(decoded.get()), c.width, c.height, 3, 3, fitted->width, fitted->height);
  const double quality = psnr(fitted->pixels, reference);
  RecordProperty("psnr_db", std::to_string(quality));
  std::printf("PSNR %s: %.2f dB\n", c.name, quality);
  EXPECT_GT(quality, c.least_psnr_db);
}

INSTANTIATE_TEST_SUITE_P(Decoders, ReducedDecode,
                         testing::Values(ReducedCase{"camera.jpg", Kind::jpeg, 6000, 4000, 42.0},
                                         ReducedCase{"eighth_at_three_blocks.jpg", Kind::jpeg, 4800, 3200, 43.5},
                                         ReducedCase{"odd_sides.jpg", Kind::jpeg, 4321, 2873, 50.0},
                                         ReducedCase{"quarter.jpg", Kind::jpeg, 1600, 1067, 44.0},
                                         ReducedCase{"half.jpg", Kind::jpeg, 800, 533, 43.0},
                                         ReducedCase{"camera.webp", Kind::webp, 2000, 1500, 50.5}),
                         [](const testing::TestParamInfo<ReducedCase>& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

// ------------------------------------------------------------------------------------------------
// Paths and extensions, before anything is decoded.

TEST(ThumbnailPath, MissingFilesFoldersAndDanglingLinksAreNotFound) {
  ScratchFolder folder;
  const std::string real = folder.write("real.png", png_bytes(flat(4, 4, {1, 2, 3}).get()));
  fs::create_directories(folder.path("album.png"));
  fs::create_symlink(real, folder.path("link.png"));
  fs::create_symlink(folder.path("gone.png"), folder.path("dangling.png"));

  for (const std::string& path : {folder.path("missing.png"), folder.path("album.png"), folder.path("dangling.png")}) {
    EXPECT_EQ(error_of(get_file_thumbnail(path)), "File not found") << path;
  }
  EXPECT_TRUE(get_file_thumbnail(folder.path("link.png")).has_value());
}

struct ExtensionCase {
  std::string name;
  std::string error;  // empty: accepted
};

void PrintTo(const ExtensionCase& c, std::ostream* os) { *os << c.name; }

class ThumbnailExtension : public testing::TestWithParam<ExtensionCase> {};

TEST_P(ThumbnailExtension, IsLowerCasedWithFullMappingsBeforeTheTest) {
  const ExtensionCase& c = GetParam();
  ScratchFolder folder;
  const std::string path = folder.write(c.name, png_bytes(flat(4, 4, {1, 2, 3}).get()));
  const auto decoder = thumbnail_decoder_for(path);
  if (c.error.empty()) {
    EXPECT_TRUE(decoder.has_value()) << decoder.error();
  } else {
    EXPECT_EQ(error_of(decoder), c.error);
    EXPECT_EQ(error_of(tovrin::testing_support::call_command("get_file_thumbnail", {{"filePath", path}})), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, ThumbnailExtension,
    testing::Values(ExtensionCase{"vector.eps", "Unsupported format for thumbnail: eps"},
                    ExtensionCase{"vector.AI", "Unsupported format for thumbnail: ai"},
                    ExtensionCase{"no_extension", "Unsupported format for thumbnail: "},
                    ExtensionCase{".png", "Unsupported format for thumbnail: "},
                    ExtensionCase{"trailing.", "Unsupported format for thumbnail: "},
                    ExtensionCase{"image.png.bak", "Unsupported format for thumbnail: bak"},
                    ExtensionCase{"accent.ÉPS", "Unsupported format for thumbnail: éps"},
                    ExtensionCase{"broken.p\xFFg", "Unsupported format for thumbnail: p\xEF\xBF\xBDg"},
                    ExtensionCase{"Photo.PNG", ""}, ExtensionCase{".hidden.png", ""},
                    ExtensionCase{"shot.JPEG", ""}, ExtensionCase{"shot.WEBP", ""}));

// ------------------------------------------------------------------------------------------------
// Files the decoder cannot open: the library's own text after the prefix, never a crash or hang.

struct BadFileCase {
  const char* label;
  std::string name;
  std::function<Bytes()> bytes;
  std::string expected_prefix;  // the answer starts with it (the whole text when `exact`)
  bool exact = false;
};

void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.label; }

class UnreadableImage : public testing::TestWithParam<BadFileCase> {};

TEST_P(UnreadableImage, AnswersFailedToOpenImage) {
  const BadFileCase& c = GetParam();
  ScratchFolder folder;
  const std::string path = folder.write(c.name, c.bytes());
  const auto answer = tovrin::testing_support::call_command("get_file_thumbnail", {{"filePath", path}});
  ASSERT_FALSE(answer.has_value()) << "answered an image";
  EXPECT_EQ(answer.error().find("unknown error"), std::string::npos) << answer.error();
  if (c.exact) {
    EXPECT_EQ(answer.error(), c.expected_prefix);
  } else {
    EXPECT_EQ(answer.error().rfind(c.expected_prefix, 0), 0u) << answer.error();
    EXPECT_GT(answer.error().size(), c.expected_prefix.size()) << "no description from the library";
    EXPECT_EQ(answer.error().find('\n'), std::string::npos) << answer.error();
  }
}

Bytes cut(const Bytes& bytes, double fraction) { return bytes.substr(0, static_cast<size_t>(bytes.size() * fraction)); }

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableImage,
    testing::Values(
        BadFileCase{"PngNamedJpg", "disguised.jpg", [] { return png_bytes(flat(32, 32, {9, 9, 9}).get()); },
                    "Failed to open image: VipsJpeg: Not a JPEG file"},
        // The PNG loader's reasons come as warnings, not in the library's error buffer.
        BadFileCase{"JpegNamedPng", "disguised.png", [] { return jpeg_bytes(flat(32, 32, {9, 9, 9}).get()); },
                    "Failed to open image: Not a PNG file", true},
        BadFileCase{"PngNamedWebp", "disguised.webp", [] { return png_bytes(flat(32, 32, {9, 9, 9}).get()); },
                    "Failed to open image: "},
        BadFileCase{"EmptyJpeg", "empty.jpg", [] { return Bytes(); }, "Failed to open image: "},
        BadFileCase{"EmptyPng", "empty.png", [] { return Bytes(); }, "Failed to open image: not enough data", true},
        BadFileCase{"EmptyWebp", "empty.webp", [] { return Bytes(); }, "Failed to open image: "},
        BadFileCase{"TextAsPng", "notes.png", [] { return Bytes("just some text, no pixels\n"); },
                    "Failed to open image: Not a PNG file", true},
        BadFileCase{"TruncatedJpegHeader", "cut.jpg", [] { return jpeg_bytes(textured(64, 64, 3).get()).substr(0, 100); },
                    "Failed to open image: "},
        BadFileCase{"TruncatedJpegPixels", "cut.jpg", [] { return cut(jpeg_bytes(textured(800, 600, 3).get()), 0.5); },
                    "Failed to open image: "},
        BadFileCase{"TruncatedReducedJpeg", "cut.jpg",
                    [] { return cut(jpeg_bytes(textured(3000, 2000, 3).get()), 0.6); }, "Failed to open image: "},
        BadFileCase{"TruncatedPng", "cut.png", [] { return cut(png_bytes(textured(800, 600, 3).get()), 0.5); },
                    "Failed to open image: "},
        BadFileCase{"TruncatedWebp", "cut.webp", [] { return cut(webp_bytes(textured(800, 600, 3).get(), false), 0.5); },
                    "Failed to open image: "},
        BadFileCase{"HugeInterlacedPng", "huge.png", [] { return png_claiming(16384, 16384, 4, true); }, kLimitText, true},
        BadFileCase{"WidestPng", "wide.png", [] { return png_claiming(0x7FFFFFFF, 1, 3); },
                    "Failed to open image: Image width exceeds user limit in IHDR"},
        BadFileCase{"HugeJpeg", "huge.jpg", [] { return jpeg_claiming(65000, 65000); },
                    "Failed to open image: Image too large: 65000 x 65000 pixels, more than the limit of 268435456",
                    true},
        // Decoded at a reduced scale, it would hold little: the missing data are the failure.
        BadFileCase{"HugeWebp", "huge.webp", [] { return webp_claiming(16383, 16383); }, "Failed to open image: "}),
    [](const testing::TestParamInfo<BadFileCase>& info) { return std::string(info.param.label); });

// A JPEG that comes in several scans is decoded through a buffer of all its DCT coefficients
// (128 bytes per 8 × 8 block of each component, rounded up to whole sampling units), which the
// limit counts beside the strips of rows in flight (four of 64 rows at the reduced width) and the
// thumbnail's sums (36 bytes a pixel); the pixels themselves stream. The headers are those of
// small real JPEGs (baseline or progressive, grey or YCbCr at 4:2:0 or 4:4:4) with the frame's
// size changed; a header under the limit passes the check, and the missing data are then the
// failure. Photos of up to 100 megapixels pass in every layout.
struct JpegLayoutCase {
  const char* label;
  bool progressive;
  int bands;
  bool subsampled;
  unsigned width;
  unsigned height;
  std::uint64_t refused_need;  // 0: allowed past the check
};

void PrintTo(const JpegLayoutCase& c, std::ostream* os) { *os << c.label; }

Bytes jpeg_frame_claiming(const JpegLayoutCase& c) {
  Image tiny = c.bands == 1 ? textured(16, 16, 1) : textured(16, 16, 3);
  void* data = nullptr;
  size_t size = 0;
  EXPECT_EQ(vips_jpegsave_buffer(tiny.get(), &data, &size, "Q", 80, "interlace", c.progressive, "subsample_mode",
                                 c.subsampled ? VIPS_FOREIGN_SUBSAMPLE_ON : VIPS_FOREIGN_SUBSAMPLE_OFF, nullptr),
            0)
      << vips_error_buffer();
  Bytes jpeg = take_buffer(data, size);
  if (!claim_jpeg_size(jpeg, c.width, c.height, c.progressive)) ADD_FAILURE() << "no such frame in the generated JPEG";
  return jpeg;
}

class JpegDecodeLimit : public testing::TestWithParam<JpegLayoutCase> {};

TEST_P(JpegDecodeLimit, CountsTheCoefficientBufferOfJpegsInSeveralScans) {
  const auto& c = GetParam();
  ScratchFolder folder;
  const std::string path = folder.write("big.jpg", jpeg_frame_claiming(c));
  const std::string answer = error_of(get_file_thumbnail(path));
  if (c.refused_need == 0) {
    // Decoded, the missing rows filled in, or failed on the missing data: anything but the limit.
    EXPECT_EQ(answer.find("Memory limit exceeded"), std::string::npos) << answer;
  } else {
    EXPECT_EQ(answer, "Failed to open image: Memory limit exceeded: decoding needs " + std::to_string(c.refused_need) +
                          " bytes, more than the limit of 805306368");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, JpegDecodeLimit,
    testing::Values(
        // 432,000,000 bytes of coefficients (Y 1500², Cb and Cr 750² blocks).
        JpegLayoutCase{"Progressive420", true, 3, true, 12000, 12000, 0},
        // 864,000,000 of coefficients, 4 × 64 × 1500 × 3 of strips at 1/8, 200² × 36 of sums.
        JpegLayoutCase{"Progressive444", true, 3, false, 12000, 12000, 866'592'000},
        // Y rounds up to 1502 × 1502 blocks (two per sampling unit), Cb and Cr to 751 × 751.
        JpegLayoutCase{"Progressive420OddSize", true, 3, true, 12001, 12001, 0},
        // Y 2048², Cb and Cr 1024² blocks: 805,306,368, the whole budget, and the strips beside.
        JpegLayoutCase{"Progressive420Largest", true, 3, true, 16384, 16384, 808'319'232},
        // The cameras' largest: 60 MP (9504 × 6336) and 100 MP (12288 × 8192) at 4:4:4.
        JpegLayoutCase{"Progressive444SixtyMegapixels", true, 3, false, 9504, 6336, 0},
        JpegLayoutCase{"Progressive444HundredMegapixels", true, 3, false, 12288, 8192, 0},
        JpegLayoutCase{"Baseline420", false, 3, true, 12000, 12000, 0},
        JpegLayoutCase{"Baseline444", false, 3, false, 12000, 12000, 0},
        JpegLayoutCase{"ProgressiveGrey", true, 1, false, 13500, 13500, 0}),
    [](const testing::TestParamInfo<JpegLayoutCase>& info) { return std::string(info.param.label); });

// The budget bounds what a decode holds, not the size of the picture: an interlaced PNG (decoded
// whole) under it passes and one over it is refused, while the same sizes without interlacing
// stream their rows and pass. A header that passes fails on the missing pixel data instead.
TEST(DecodeLimit, CountsWhatTheDecoderHolds) {
  ScratchFolder folder;
  const std::string under = folder.write("under.png", png_claiming(16384, 11000, 4, true));
  const std::string over = folder.write("over.png", png_claiming(16384, 12500, 4, true));
  const std::string streamed = folder.write("streamed.png", png_claiming(16384, 16384, 4, false));
  for (const auto& path : {under, streamed}) {
    const auto answer = get_file_thumbnail(path);
    ASSERT_FALSE(answer.has_value()) << path;
    EXPECT_EQ(answer.error().find("Memory limit exceeded"), std::string::npos) << answer.error();
  }
  // 16384 × 12500 × 4, strips of 16384 × 4 bytes (16,777,216) and 200 × 153 sums.
  EXPECT_EQ(error_of(get_file_thumbnail(over)),
            "Failed to open image: Memory limit exceeded: decoding needs 837078816 bytes, more than the limit of "
            "805306368");
}

// WebP is decoded from memory, so the file is read first: only as far as its RIFF header says,
// and not at all when the data would exceed the decode limit. The long files are sparse.
TEST(WebpReading, ReadsTheRiffDataOnlyAndRefusesDataPastTheLimit) {
  ScratchFolder folder;
  const Bytes webp = webp_bytes(textured(64, 48, 3).get(), false);
  const std::string plain = folder.write("plain.webp", webp);
  const std::string tailed = folder.write("tailed.webp", webp);
  fs::resize_file(tailed, DECODE_MEMORY_BUDGET + 4096);
  const auto expected = get_file_thumbnail(plain);
  ASSERT_TRUE(expected.has_value()) << expected.error();
  const auto answer = get_file_thumbnail(tailed);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, *expected);

  const std::string junk = folder.write("junk.webp", Bytes());
  fs::resize_file(junk, DECODE_MEMORY_BUDGET + 1);
  EXPECT_EQ(error_of(get_file_thumbnail(junk)),
            "Failed to open image: Memory limit exceeded: reading needs 805306369 bytes, more than the limit of "
            "805306368");
}

// ------------------------------------------------------------------------------------------------
// Calls from several threads each answer for their own file.

TEST(ThumbnailThreads, EachCallAnswersForItsOwnFile) {
  ScratchFolder folder;
  const std::string good = folder.write("good.jpg", jpeg_bytes(textured(1200, 800, 3).get()));
  const std::string disguised = folder.write("disguised.jpg", png_bytes(flat(32, 32, {9, 9, 9}).get()));
  const std::string cut_png = folder.write("cut.png", cut(png_bytes(textured(400, 300, 3).get()), 0.5));
  const std::string expected_good = get_file_thumbnail(good).value_or("");
  const std::string expected_disguised = error_of(get_file_thumbnail(disguised));
  const std::string expected_cut = error_of(get_file_thumbnail(cut_png));
  ASSERT_FALSE(expected_good.empty());
  ASSERT_FALSE(expected_disguised.empty());
  ASSERT_FALSE(expected_cut.empty());

  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 4; ++round) {
        switch ((t + round) % 3) {
          case 0: mismatches += get_file_thumbnail(good).value_or("") != expected_good; break;
          case 1: mismatches += error_of(get_file_thumbnail(disguised)) != expected_disguised; break;
          default: mismatches += error_of(get_file_thumbnail(cut_png)) != expected_cut; break;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// ------------------------------------------------------------------------------------------------
// The file is checked and then decoded: a file swapped for a named pipe in between must not hold
// the call (and the event loop) until a writer comes. A thread keeps swapping the path between a
// JPEG and a pipe while thumbnails of it are asked for. Both stay reachable under names of their
// own, so a watchdog can open the pipe for writing and free a call that blocked on it; such a
// call fails the test instead of hanging it.

TEST(ThumbnailSwap, FileSwappedForNamedPipeNeverHoldsTheCall) {
  ScratchFolder folder;
  const std::string image = folder.write("image.jpg", jpeg_bytes(textured(64, 48, 3).get()));
  const std::string pipe = folder.path("pipe.jpg");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string path = folder.path("swapped.jpg");
  const std::string expected = get_file_thumbnail(image).value_or("");
  ASSERT_FALSE(expected.empty());

  // At least this many calls, and on until the path has been swapped this many times.
  constexpr int kCalls = 300;
  constexpr int kSwaps = 200;
  std::atomic<int> done{0};
  std::atomic<int> images{0};
  std::atomic<int> swaps{0};
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const std::string staged = folder.path("staged");
    std::mt19937 random(7);
    for (int round = 0; !stop; ++round) {
      const bool to_image = round % 2 == 0;
      if (::link((to_image ? image : pipe).c_str(), staged.c_str()) == 0) ::rename(staged.c_str(), path.c_str());
      ++swaps;
      // The pipe stays until a call has met it, the image until a call has made its thumbnail
      // (or for 2 ms); then a random while shorter than a call, so that swaps also fall between
      // a call's look at the path and its opening of the file.
      const int calls_seen = done, images_seen = images;
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
      while (!stop && (to_image ? images == images_seen && std::chrono::steady_clock::now() < until : done == calls_seen))
        std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
    }
  });

  std::vector<std::string> unexpected;
  auto calls = std::async(std::launch::async, [&] {
    while (!stop && (done < kCalls || swaps < kSwaps)) {
      const auto answer = get_file_thumbnail(path);
      if (answer && *answer == expected) {
        ++images;
      } else if (answer || (answer.error() != "File not found" && !answer.error().starts_with("Failed to open image: "))) {
        unexpected.push_back(answer ? "another image" : answer.error());
      }
      ++done;
    }
  });

  const bool ended = calls.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  const int done_by_deadline = done;
  stop = true;
  swapper.join();
  while (calls.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  EXPECT_TRUE(ended) << "a call waited on the named pipe after " << done_by_deadline << " calls";
  EXPECT_TRUE(unexpected.empty()) << unexpected.front();
  // Both sides of the swap were met: some calls found the image, others the pipe or no file.
  EXPECT_GT(images, 0);
  EXPECT_LT(images, done);
  EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);
}
