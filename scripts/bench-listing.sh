#!/usr/bin/env bash
# Builds the program and runs the listing hand-over benchmark (e2e/bench-listing.mjs) under a
# private Xvfb: get_folder_assets on 10,000 and 50,000 files as the page receives it, with the
# time, CPU and peak memory of the program and of the page's web process. Other file counts can
# be given as arguments.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TOVRIN_BENCH_BUILD:-$top/build}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" tovrin
logs=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$logs/display" >"$logs/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$logs"' EXIT
for _ in $(seq 100); do [ -s "$logs/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$logs/display")"
cd "$top/e2e"
TOVRIN_BIN="$build/tovrin" node bench-listing.mjs "$@"
