// Thumbnail speed against the command a user would otherwise run, `vipsthumbnail -s 200x200`, on
// the same 6000 × 4000 JPEG in the same run, and the peak memory of thumbnails of 12,000 ×
// 12,000 images, each measured in a fresh process.
//
//   thumbnail_bench                      both measurements (fixtures generated in a scratch folder)
//   thumbnail_bench --peak-memory=FILE   one thumbnail of FILE, then its resident-set figures
//
// The peer pays for starting its process on every call; the command runs inside the
// application, which has started long before.

#include <benchmark/benchmark.h>
#include <glib.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../tests/photo_pixels.hpp"
#include "catalogue/thumbnail.hpp"

namespace fs = std::filesystem;

namespace {

fs::path g_folder;
std::string g_camera_jpeg;

// Photo-like content: smooth colour fields with mild grain, so that the JPEG's entropy-coded size
// (which sets the decoding cost) is that of a real photograph rather than of noise or of a flat
// picture.
std::vector<std::uint8_t> photo_like(int width, int height) {
  return photo_pixels::photo_like(width, height, 3, 64, 6, 0x2545F4914F6CDD1Dull);
}

bool save(const std::vector<std::uint8_t>& pixels, int width, int height, int bands, const std::string& path) {
  VipsImage* image = vips_image_new_from_memory(pixels.data(), pixels.size(), width, height, bands, VIPS_FORMAT_UCHAR);
  if (image == nullptr) return false;
  image->Type = VIPS_INTERPRETATION_sRGB;
  int status = -1;
  if (path.ends_with(".jpg"))
    status = vips_jpegsave(image, path.c_str(), "Q", 90, nullptr);
  else
    status = vips_pngsave(image, path.c_str(), "compression", 1, nullptr);
  g_object_unref(image);
  if (status != 0) std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), vips_error_buffer());
  return status == 0;
}

void BM_get_file_thumbnail(benchmark::State& state) {
  for (auto _ : state) {
    auto url = tovrin::commands::get_file_thumbnail(g_camera_jpeg);
    if (!url) {
      state.SkipWithError(url.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(url->data());
  }
}

void BM_vipsthumbnail(benchmark::State& state) {
  const std::string output = (g_folder / "peer.jpg").string() + "[Q=75]";
  const char* argv[] = {"vipsthumbnail", "-s", "200x200", g_camera_jpeg.c_str(), "-o", output.c_str(), nullptr};
  for (auto _ : state) {
    gint status = 0;
    GError* error = nullptr;
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                      nullptr, &status, &error) ||
        !g_spawn_check_wait_status(status, &error)) {
      state.SkipWithError(error != nullptr ? error->message : "vipsthumbnail failed");
      g_clear_error(&error);
      break;
    }
  }
}

BENCHMARK(BM_get_file_thumbnail)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_vipsthumbnail)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Keeps each benchmark's real time per iteration for the ratio printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!run.error_occurred && run.run_type == Run::RT_Iteration) seconds[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

long max_resident_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Child mode: the resident set before and after one thumbnail of `path`.
int measure_peak_memory(const std::string& path) {
  const long before = max_resident_kib();
  auto url = tovrin::commands::get_file_thumbnail(path);
  const long after = max_resident_kib();
  std::printf("%s: %s; peak resident set %ld KiB (%ld KiB before the call)\n", fs::path(path).filename().c_str(),
              url ? "thumbnail made" : url.error().c_str(), after, before);
  return 0;
}

void report_peak_memory() {
  struct Fixture {
    const char* name;
    int bands;
  };
  std::printf("\nPeak memory of one thumbnail, each in a fresh process:\n");
  std::fflush(stdout);
  for (const Fixture fixture : {Fixture{"12000x12000.jpg", 3}, Fixture{"12000x12000.png", 3}}) {
    const std::string path = (g_folder / fixture.name).string();
    if (!save(photo_like(12000, 12000), 12000, 12000, fixture.bands, path)) continue;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string option = "--peak-memory=" + path;
    const char* argv[] = {self.c_str(), option.c_str(), nullptr};
    gchar* output = nullptr;
    GError* error = nullptr;
    if (g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &output, nullptr,
                     nullptr, &error)) {
      std::printf("  %s", output);
    } else {
      std::printf("  %s: %s\n", fixture.name, error->message);
      g_clear_error(&error);
    }
    g_free(output);
    fs::remove(path);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0]) != 0) return 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--peak-memory=", 14) == 0) return measure_peak_memory(argv[i] + 14);
  }

  g_folder = fs::temp_directory_path() / ("tovrin-thumbnail-bench-" + std::to_string(::getpid()));
  fs::create_directories(g_folder);
  g_camera_jpeg = (g_folder / "camera.jpg").string();
  if (!save(photo_like(6000, 4000), 6000, 4000, 3, g_camera_jpeg)) return 1;
  std::printf("fixture: 6000 x 4000 JPEG, %ju bytes\n", static_cast<std::uintmax_t>(fs::file_size(g_camera_jpeg)));

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.seconds["BM_get_file_thumbnail"];
  const double peer = reporter.seconds["BM_vipsthumbnail"];
  if (ours > 0 && peer > 0) {
    std::printf("\nvipsthumbnail time / get_file_thumbnail time = %.2f (goal: at least 1.00)\n", peer / ours);
  }
  report_peak_memory();
  benchmark::Shutdown();
  fs::remove_all(g_folder);
  return 0;
}
