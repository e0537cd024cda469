#!/usr/bin/env bash
# Installs what is missing, builds the program and the generation service, starts the service on
# 127.0.0.1:8737 and then the program; the service stops when the program ends.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
source scripts/node-env.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build tovrin tovrin-service
bash scripts/run-service.sh --no-build &
service=$!
trap 'kill "$service" 2>/dev/null; wait "$service" 2>/dev/null' EXIT
./build/tovrin
