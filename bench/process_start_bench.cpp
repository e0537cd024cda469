// Starting a child program from a process the size of the running application: the time from
// the start request to the collected exit of /bin/true, with the parent holding 0, 256 or
// 1024 MiB of touched memory (the program is about 270 MiB resident after a large listing). A
// start that copies the parent (fork) grows with that size; one that does not stays flat.

#include "platform/process.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

namespace {

void ProcessStart(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
  const auto ballast = std::make_unique_for_overwrite<char[]>(bytes + 1);
  std::memset(ballast.get(), 1, bytes + 1);  // resident, as the application's heap is
  for (auto _ : state) {
    auto finished = tovrin::platform::run_program_collecting_output("/bin/true", {});
    if (!finished || finished->exit_code != 0) state.SkipWithError("the child did not run");
    benchmark::DoNotOptimize(finished);
  }
  benchmark::DoNotOptimize(ballast[bytes / 2]);
  state.counters["parent_MiB"] = static_cast<double>(state.range(0));
}
BENCHMARK(ProcessStart)->Arg(0)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
