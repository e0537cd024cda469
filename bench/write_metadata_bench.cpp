// write_asset_metadata over 100 JPEG files against the plainest peer: a shell loop that starts
// ExifTool once per file with the same arguments. Both rewrite the same files in the same run;
// the ratio (ours / shell loop) shows what the search, the probe, the process start through GIO
// and the console lines cost on top of ExifTool itself. A third loop without "-m" shows what that
// option costs ExifTool.

#include "embedding/metadata_run.hpp"
#include "platform/process.hpp"

#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace tovrin;

constexpr int kFiles = 100;
const std::string kTitle = "Red fox in the snow";
const std::string kDescription = "A red fox standing in fresh snow at the edge of a pine forest";
const std::vector<std::string> kKeywords = {"fox", "snow", "winter", "wildlife", "forest"};

std::vector<std::string> make_jpegs(const fs::path& folder) {
  fs::create_directories(folder);
  VipsImage* image = nullptr;
  vips_black(&image, 640, 480, "bands", 3, nullptr);
  std::vector<std::string> files;
  for (int i = 0; i < kFiles; ++i) {
    files.push_back((folder / ("asset_" + std::to_string(i) + ".jpg")).string());
    vips_image_write_to_file(image, files.back().c_str(), nullptr);
  }
  g_object_unref(image);
  return files;
}

std::string single_quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// for f in "$@"; do exiftool <the same arguments> "$f"; done
// Without `with_minor_faults_ignored` the loop leaves out "-m", to show what letting ExifTool
// pass over minor faults costs.
fs::path write_shell_loop(const fs::path& folder, bool with_minor_faults_ignored = true) {
  std::vector<std::string> arguments = commands::exiftool_arguments("PATH_PLACEHOLDER", kTitle, kDescription, kKeywords);
  arguments.pop_back();
  if (!with_minor_faults_ignored) std::erase(arguments, "-m");
  std::string line = "exiftool";
  for (const auto& argument : arguments) line += " " + single_quoted(argument);
  const fs::path script = folder / (with_minor_faults_ignored ? "loop.sh" : "loop-without-m.sh");
  std::ofstream(script) << "for f in \"$@\"; do " << line << " \"$f\"; done\n";
  return script;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double time_ours(const std::vector<std::string>& files) {
  // The run's console lines go to /dev/null instead of the benchmark's table.
  std::fflush(stdout);
  const int saved = ::dup(1);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  const auto start = std::chrono::steady_clock::now();
  const auto result = commands::embed_metadata_in_files(files, kTitle, kDescription, kKeywords);
  const double elapsed = seconds_since(start);
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  ::close(null);
  if (!result) std::fprintf(stderr, "write_asset_metadata failed: %s\n", result.error().c_str());
  return elapsed;
}

double time_shell_loop(const fs::path& script, const std::vector<std::string>& files) {
  std::vector<std::string> arguments{script.string()};
  arguments.insert(arguments.end(), files.begin(), files.end());
  const auto start = std::chrono::steady_clock::now();
  const auto finished = platform::run_program_collecting_output("/bin/sh", arguments);
  const double elapsed = seconds_since(start);
  if (!finished || finished->exit_code != 0) std::fprintf(stderr, "shell loop failed\n");
  return elapsed;
}

void BM_WriteAssetMetadataVsShellLoop(benchmark::State& state) {
  const fs::path folder = fs::temp_directory_path() / ("tovrin-bench-" + std::to_string(::getpid()));
  const auto files = make_jpegs(folder / "assets");
  const fs::path script = write_shell_loop(folder);
  const fs::path script_without_m = write_shell_loop(folder, false);
  const fs::path previous_cwd = fs::current_path();
  // No ExifTool beside the current folder. Ours finds the installed one through PATH, except
  // from a build folder directly under /tmp: two folders above the executable is then "/", so
  // it is found as /bin/exiftool, which on a merged /usr is the same program the loop starts.
  fs::current_path(folder);

  // The first pass over fresh files creates every metadata block, later ones only replace
  // values; an untimed pass keeps that extra work out of whichever side would go first.
  time_shell_loop(script, files);

  double ours_total = 0, loop_total = 0, loop_without_m_total = 0;
  int round = 0;
  for (auto _ : state) {
    // Alternate the order so neither side always meets warm or cold caches first.
    double ours, loop, loop_without_m;
    if (round++ % 2 == 0) {
      ours = time_ours(files);
      loop = time_shell_loop(script, files);
      loop_without_m = time_shell_loop(script_without_m, files);
    } else {
      loop_without_m = time_shell_loop(script_without_m, files);
      loop = time_shell_loop(script, files);
      ours = time_ours(files);
    }
    state.SetIterationTime(ours);
    ours_total += ours;
    loop_total += loop;
    loop_without_m_total += loop_without_m;
  }
  state.counters["files"] = kFiles;
  state.counters["shell_loop_s"] = loop_total / round;
  state.counters["shell_loop_without_m_s"] = loop_without_m_total / round;
  state.counters["ours_s"] = ours_total / round;
  state.counters["ratio_vs_shell_loop"] = ours_total / loop_total;

  fs::current_path(previous_cwd);
  fs::remove_all(folder);
}
BENCHMARK(BM_WriteAssetMetadataVsShellLoop)->UseManualTime()->Iterations(2)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0]) != 0) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vips_shutdown();
  return 0;
}
