// Time of the vector patch on a text of 944 KB made of openings of the title element that never
// get their closing (repeated `<dc:title><rdf:Alt><rdf:li xml:lang="x-default">x</rdf:li>`
// lines, as in a file whose elements were cut short), and on an ordinary text EPS of the same
// size with one packet, for comparison. A search that retries each opening to the end of the
// file is quadratic in the file's length on the first.

#include <benchmark/benchmark.h>

#include <string>

#include "embedding/vector_patch.hpp"

namespace {

constexpr std::size_t kSize = 944 * 1024;

std::string unclosed_openings() {
  const std::string line = "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">x</rdf:li>\n";
  std::string text;
  while (text.size() + line.size() <= kSize) text += line;
  return text;
}

std::string ordinary_eps() {
  std::string text =
      "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Adobe Illustrator(R) 24.0\n%%Title: (Old)\n%%EndComments\n"
      "<x:xmpmeta><rdf:RDF><rdf:Description>\n"
      " <dc:title>\n  <rdf:Alt>\n   <rdf:li xml:lang=\"x-default\">Old</rdf:li>\n  </rdf:Alt>\n </dc:title>\n"
      " <dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">Old</rdf:li></rdf:Alt></dc:description>\n"
      " <dc:subject><rdf:Bag><rdf:li>a</rdf:li></rdf:Bag></dc:subject>\n"
      "</rdf:Description></rdf:RDF></x:xmpmeta>\n";
  while (text.size() < kSize) text += "0 0 moveto 10 10 lineto stroke\n";
  return text;
}

void run(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    std::string patched = tovrin::commands::patch_vector_text(text, "New title", "New description", {"fox", "snow"});
    benchmark::DoNotOptimize(patched);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_PatchUnclosedOpenings944KB(benchmark::State& state) { run(state, unclosed_openings()); }
void BM_PatchOrdinaryEps944KB(benchmark::State& state) { run(state, ordinary_eps()); }

BENCHMARK(BM_PatchUnclosedOpenings944KB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PatchOrdinaryEps944KB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
