// get_folder_assets on a folder of 1,000 camera-sized JPEGs (6000 x 4000) carrying IPTC, EXIF
// and XMP title, description and keywords, plus text EPS files with XMP that pair with some of
// the JPEGs, against `exiftool -fast2 -j` reading the same fields of the same folder, in one
// run. Files are read once before timing so both sides work from the page cache.
//
// The folder is generated once (TOVRIN_BENCH_FOLDER, default /tmp/tovrin-bench-folder-assets)
// and reused while its marker file is there.

#include "../tests/catalogue_fixtures.hpp"
#include "../tests/command_call.hpp"

#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>

namespace {

using namespace catalogue_fixtures;

constexpr int JPEG_COUNT = 1000;
// JPEG_COUNT / EPS_COUNT is 5, so every fifth JPEG gets an EPS of the same stem (img_0000,
// img_0005, ...), giving 200 pairs; the two counts must divide evenly for the names to line up.
constexpr int EPS_COUNT = 200;
constexpr int WIDTH = 6000, HEIGHT = 4000;
// The folder is regenerated whenever this file is absent, so renaming the marker forces a fresh
// folder on the next run.
constexpr const char* MARKER = ".generated-v1";

std::string folder_path() {
  const char* set = std::getenv("TOVRIN_BENCH_FOLDER");
  // An empty TOVRIN_BENCH_FOLDER counts as unset.
  return set != nullptr && *set != '\0' ? set : "/tmp/tovrin-bench-folder-assets";
}

// A smooth 6000 x 4000 colour picture: real JPEG structure without gigabytes of noise.
Bytes base_jpeg() {
  VipsImage* sines = nullptr;
  VipsImage* scaled = nullptr;
  VipsImage* grey = nullptr;
  VipsImage* colour = nullptr;
  void* buffer = nullptr;
  size_t length = 0;
  // Each call returns nonzero on failure and the || chain stops at the first one; sines run from
  // -1 to 1, so the linear step maps them to 38..218, which fits the uchar cast without clipping.
  if (vips_sines(&sines, WIDTH, HEIGHT, "hfreq", 3.0, "vfreq", 2.0, nullptr) ||
      vips_linear1(sines, &scaled, 90.0, 128.0, nullptr) || vips_cast_uchar(scaled, &grey, nullptr) ||
      vips_bandjoin_const1(grey, &colour, 60.0, nullptr) ||
      vips_jpegsave_buffer(colour, &buffer, &length, "Q", 90, nullptr)) {
    std::cerr << "libvips: " << vips_error_buffer() << "\n";
    std::exit(1);
  }
  // The encoded bytes are copied out because the buffer belongs to GLib and is freed on the next
  // line.
  const Bytes bytes(static_cast<std::byte*>(buffer), static_cast<std::byte*>(buffer) + length);
  g_free(buffer);
  for (VipsImage* image : {sines, scaled, grey, colour}) g_object_unref(image);
  return bytes;
}

// Widens each byte to one char16_t, which is only a correct UTF-16 conversion for ASCII input.
std::u16string u16(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

std::string xmp_packet(const std::string& title, const std::string& description,
                       const std::vector<std::string>& keywords) {
  std::string subjects;
  // Keywords go into the rdf:Bag as written, with no XML escaping, so the callers pass plain
  // words.
  for (const auto& k : keywords) subjects += "<rdf:li>" + k + "</rdf:li>";
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
         "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
         "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + title + "</rdf:li></rdf:Alt></dc:title>\n"
         "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + description +
         "</rdf:li></rdf:Alt></dc:description>\n"
         "<dc:subject><rdf:Bag>" + subjects + "</rdf:Bag></dc:subject>\n"
         "</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

Bytes tagged_jpeg(const Bytes& base, int index) {
  const std::string n = std::to_string(index);
  const std::string title = "Mountain lake at sunrise number " + n;
  const std::string description = "Calm alpine lake reflecting snowy peaks in soft morning light, frame " + n;
  // The last keyword, "k" plus the index, makes each file's keyword set distinct.
  const std::vector<std::string> keywords{"lake", "mountain", "sunrise", "reflection", "alps", "nature", "k" + n};
  std::string keyword_list;
  // Joined with ';', for example "lake;mountain;sunrise;reflection;alps;nature;k7".
  for (const auto& k : keywords) keyword_list += (keyword_list.empty() ? "" : ";") + k;

  Bytes datasets;
  for (const auto& k : keywords) datasets = concat({datasets, iptc(25, k)});
  // IPTC datasets 105 (headline) and 120 (caption) come first, followed by one dataset 25 per
  // keyword in keyword order.
  datasets = concat({iptc(105, title), iptc(120, description), datasets});
  // IFD0 ImageDescription (ASCII, NUL-terminated) plus XPTitle, XPSubject and XPKeywords as UTF-16
  // byte values; XPSubject carries the description, matching the ExifTool field list below.
  const Bytes exif_segment = app1(exif({{0x010E, 2, concat({bytes_of(title), Bytes{std::byte{0}}})},
                                        {0x9C9B, 1, xp(u16(title))},
                                        {0x9C9F, 1, xp(u16(description))},
                                        {0x9C9E, 1, xp(u16(keyword_list))}}));
  // The XMP APP1 identifier is 28 characters followed by its NUL, hence the explicit length of 29.
  const Bytes xmp_segment = segment(
      0xE1, concat({bytes_of(std::string_view("http://ns.adobe.com/xap/1.0/\0", 29)),
                    bytes_of(xmp_packet(title, description, keywords))}));

  // SOI, the encoder's APP0, then the metadata, then the rest of the picture.
  std::size_t rest = 2;
  Bytes head(base.begin(), base.begin() + 2);
  // Bytes 2 and 3 are checked for an APP0 marker; base_jpeg's output is at least six bytes long,
  // so indexes 2 to 5 exist.
  if (static_cast<int>(base[2]) == 0xFF && static_cast<int>(base[3]) == 0xE0) {
    // The big-endian length at bytes 4 and 5 counts itself but not the marker, so rest = 2 +
    // length; for example, a 16-byte JFIF APP0 gives rest = 18.
    rest = 4 + ((static_cast<std::size_t>(base[4]) << 8) | static_cast<std::size_t>(base[5])) - 2;
    head.assign(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(rest));
  }
  // Segment order is SOI and APP0, then EXIF APP1, IPTC APP13 and XMP APP1, then the untouched
  // remainder starting at the next marker.
  return concat({head, exif_segment, app13(datasets), xmp_segment,
                 Bytes(base.begin() + static_cast<std::ptrdiff_t>(rest), base.end())});
}

std::string text_eps(int index) {
  const std::string n = std::to_string(index);
  std::string eps = "%!PS-Adobe-3.1 EPSF-3.0\n%%Creator: Adobe Illustrator(R) 24.0\n%%Title: vector " + n +
                    "\n%%BoundingBox: 0 0 6000 4000\n%%EndComments\n%%BeginProlog\n";
  eps += xmp_packet("Vector lake scene " + n, "Flat illustration of a lake with mountains " + n,
                    {"vector", "lake", "illustration"});
  eps += "\n";
  // PostScript drawing code as far as a typical Illustrator file goes: past the 256 KiB limit.
  while (eps.size() < 320'000) eps += "0.25 0.5 0.75 setrgbcolor 100 200 moveto 300 400 lineto stroke\n";
  return eps;
}

void generate(const std::filesystem::path& folder) {
  std::error_code ignored;
  // A failed removal is ignored, but create_directories throws if the folder still cannot be made.
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder);
  const Bytes base = base_jpeg();
  for (int i = 0; i < JPEG_COUNT; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "img_%04d.jpg", i);
    write_file(folder / name, tagged_jpeg(base, i));
  }
  for (int i = 0; i < EPS_COUNT; ++i) {
    char name[32];
    // Uses the paired JPEG's index, i * 5, rather than i, so the EPS shares that JPEG's stem.
    std::snprintf(name, sizeof name, "img_%04d.eps", i * (JPEG_COUNT / EPS_COUNT));
    write_file(folder / name, text_eps(i));
  }
  // The marker is written last, so an interrupted generation leaves no marker and is redone on the
  // next run.
  write_file(folder / MARKER, "");
}

std::string prepared_folder() {
  // The static lambda runs once per process, so both benchmarks share one generation and one cache
  // warm-up.
  static const std::string folder = [] {
    const std::string path = folder_path();
    if (!std::filesystem::exists(std::filesystem::path(path) / MARKER)) {
      std::cerr << "generating " << JPEG_COUNT << " JPEGs and " << EPS_COUNT << " EPS files in " << path << "\n";
      generate(path);
    }
    // Into the page cache, whole files.
    std::string sink;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      std::FILE* f = std::fopen(entry.path().c_str(), "rb");
      // Entries that cannot be opened, such as subfolders, are skipped.
      if (f == nullptr) continue;
      char chunk[1 << 16];
      // Reads whole 64 KiB chunks and stops at the first short read, which means end of file or an
      // error; the data is discarded.
      while (std::fread(chunk, 1, sizeof chunk, f) == sizeof chunk) {
      }
      std::fclose(f);
    }
    return path;
  }();
  return folder;
}

const std::string EXIFTOOL_FIELDS =
    "-XMP-dc:Title -XMP-dc:Description -IPTC:Headline -IPTC:Caption-Abstract -IPTC:Keywords "
    "-IFD0:ImageDescription -IFD0:XPTitle -IFD0:XPSubject -IFD0:XPKeywords -PostScript:Creator";

void BM_get_folder_assets(benchmark::State& state) {
  const std::string folder = prepared_folder();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Every iteration lists the whole folder, and the answer size recorded is the one from the
    // last iteration.
    auto answer = tovrin::testing_support::call_command("get_folder_assets", {{"folderPath", folder}});
    bytes = answer->size();
    benchmark::DoNotOptimize(answer);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

void BM_exiftool_fast2_json(benchmark::State& state) {
  const std::string folder = prepared_folder();
  // The folder is wrapped in single quotes for the shell, so a path containing a quote would break
  // the command; -q and the redirect keep ExifTool's output out of the table.
  const std::string command = "exiftool -q -fast2 -j " + EXIFTOOL_FIELDS + " '" + folder + "' > /dev/null";
  for (auto _ : state) {
    // A failure is flagged but the loop keeps going, and the remaining iterations are still timed.
    if (std::system(command.c_str()) != 0) state.SkipWithError("exiftool failed");
  }
}

// Ours runs for at least 2 s, while ExifTool is held to 3 iterations because each of its runs is
// slow.
BENCHMARK(BM_get_folder_assets)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_exiftool_fast2_json)->Unit(benchmark::kMillisecond)->Iterations(3);

// Prints the runs as usual and then how many times faster the listing is than ExifTool.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Keyed by the full run name, which includes the registration options; a repeated name
    // overwrites the earlier time.
    for (const Run& run : runs) seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // These keys must match the BENCHMARK options above; if either option changes, the lookup
    // fails and the ratio line is silently skipped.
    const auto ours = seconds_.find("BM_get_folder_assets/min_time:2.000");
    const auto peer = seconds_.find("BM_exiftool_fast2_json/iterations:3");
    // The ours > 0 check prevents a division by zero.
    if (ours != seconds_.end() && peer != seconds_.end() && ours->second > 0) {
      std::printf("get_folder_assets is %.1fx faster than exiftool -fast2 -j (%.2f ms against %.2f ms)\n",
                  peer->second / ours->second, ours->second, peer->second);
    }
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  // libvips must be initialised before prepared_folder may call base_jpeg.
  if (VIPS_INIT(argv[0])) return 1;
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  vips_shutdown();
  return 0;
}
