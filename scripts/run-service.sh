#!/usr/bin/env bash
# Builds the generation service if needed and runs it in the foreground with the settings in
# service/config/service.json (127.0.0.1, port 8737). Any further arguments go to the service,
# e.g. --port 9000 or --manifest FILE. With --no-build first, the build step is skipped (for a
# caller that has just built, so that two builds never run in one build folder at once).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--no-build" ]; then
  shift
else
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ninja -C build tovrin-service
fi
exec ./build/service/tovrin-service --config service/config/service.json "$@"
