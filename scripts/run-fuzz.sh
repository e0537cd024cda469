#!/usr/bin/env bash
# Fuzzes the byte-level metadata reader for a bounded time (default 60 s, or the first
# argument in seconds) with AddressSanitizer and UndefinedBehaviorSanitizer. Exits non-zero
# when the fuzzer finds a crash, a sanitizer report or a disagreement between the on-demand
# and the whole-buffer reader.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
out=${TOVRIN_FUZZ_BUILD:-$top/build-fuzz}
work=$top/tests/fuzz/corpus-work
cxx=${FUZZ_CXX:-clang++}
mkdir -p "$out"

read -r -a libs <<<"$(pkg-config --cflags --libs icu-uc libpcre2-8)"
common=(-std=c++2b -g -O1 -I"$top/src" -I"$top/tests")

"$cxx" "${common[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  "$top/tests/fuzz/existing_metadata_fuzz.cpp" "$top/src/catalogue/existing_metadata.cpp" \
  "$top/src/platform/unicode_text.cpp" "$top/src/catalogue/vector_version.cpp" \
  "${libs[@]}" -o "$out/existing_metadata_fuzz"
"$cxx" "${common[@]}" "$top/tests/fuzz/make_seed_corpus.cpp" -o "$out/make_seed_corpus"

rm -rf "$out/seeds"
"$out/make_seed_corpus" "$out/seeds"
mkdir -p "$work"

# Inputs up to 70,000 bytes cross the reader's first on-demand read (16 KiB) and its growth;
# without length control the fuzzer tries long inputs from the start instead of growing slowly.
"$out/existing_metadata_fuzz" -max_total_time="$seconds" -max_len=70000 -len_control=0 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$out/" "$work" "$out/seeds"
