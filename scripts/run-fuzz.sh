#!/usr/bin/env bash
# Fuzzes the byte-level metadata reader for a bounded time (default 60 s, or the first
# argument in seconds) with AddressSanitizer and UndefinedBehaviorSanitizer. Exits non-zero
# when the fuzzer finds a crash, a sanitizer report or a disagreement between the on-demand
# and the whole-buffer reader. The fuzz targets are built by CMake from the same source lists
# as the program, in a build folder of their own configured for clang.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
out=${TOVRIN_FUZZ_BUILD:-$top/build-fuzz}
work=$top/tests/fuzz/corpus-work
cxx=${FUZZ_CXX:-clang++-16}

cmake -S "$top" -B "$out" -G Ninja -DTOVRIN_FUZZ=ON -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="${FUZZ_CC:-clang-16}" \
  -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-g -O1" >/dev/null
ninja -C "$out" existing_metadata_fuzz make_seed_corpus >/dev/null

rm -rf "$out/seeds"
"$out/make_seed_corpus" "$out/seeds"
mkdir -p "$work"

# Inputs up to 70,000 bytes cross the reader's first on-demand read (16 KiB) and its growth;
# without length control the fuzzer tries long inputs from the start instead of growing slowly.
"$out/existing_metadata_fuzz" -max_total_time="$seconds" -max_len=70000 -len_control=0 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$out/" "$work" "$out/seeds"
