#!/usr/bin/env bash
# Builds and runs the folder-listing benchmark: get_folder_assets against `exiftool -fast2 -j`
# on the same generated folder (1,000 JPEGs of 6000 x 4000 and 200 text EPS files), and prints
# the ratio. The folder is generated on the first run (TOVRIN_BENCH_FOLDER, default
# /tmp/tovrin-bench-folder-assets, about 550 MB) and reused afterwards.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TOVRIN_BENCH_BUILD:-$top/build-bench}
source "$top/scripts/node-env.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" folder_assets_bench
"$build/folder_assets_bench" "$@"
