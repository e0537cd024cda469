#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the native tests (ctest),
# the front end's tests (Vitest) and its type check (tsc), the byte-level reader's fuzzer (bounded)
# and the end-to-end tests of the real program under Xvfb. Ends with one line "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
jobs=$(nproc)
logs=$(mktemp -d)
passed=0
failed=0
count() { passed=$((passed + $1)); failed=$((failed + $2)); }

bash scripts/install-deps.sh || { echo "installing dependencies failed"; echo "0 passed, 1 failed"; exit 1; }
source scripts/node-env.sh

echo "== build"
if ! { cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null && ninja -C build; }; then
  echo "build failed"; echo "0 passed, 1 failed"; exit 1
fi
# A second program whose context builder fails, for the start-up failure test.
if ! { cmake -S . -B build-failing-context -G Ninja -DTOVRIN_TEST_FAILING_CONTEXT=ON >/dev/null &&
       ninja -C build-failing-context tovrin; }; then
  echo "build of the failing-context program failed"; echo "0 passed, 1 failed"; exit 1
fi
# The end-to-end tests' program. Its page may talk to one service address only, fixed when its
# front end is built, so each run takes a port of its own for it (never the user's 8737, which
# anything else on the machine may hold) and builds that in, with a front end in a folder of its
# own. It also trusts installers signed under the certificate the update test writes to the named
# file (never a setting of a build users get). build/ keeps the user's address for run-app.sh.
e2e_build="$top/build-e2e"
# A port below the range the kernel hands out for outgoing connections (so nothing takes it by
# chance before the tests listen on it), free now, and locked for this run so that two runs at
# once never pick the same one. The lock is an open file this shell and its children hold.
reserve_port() {
  local low high port fd
  read -r low high </proc/sys/net/ipv4/ip_local_port_range
  high=$((low - 1)); low=$((high > 11024 ? high - 10000 : 1024))
  mkdir -p /tmp/tovrin-test-ports
  for _ in $(seq 500); do
    port=$((low + (RANDOM * 32768 + RANDOM) % (high - low + 1)))
    exec {fd}>"/tmp/tovrin-test-ports/$port.lock" || continue
    if flock -n "$fd" && node -e '
        const server = require("node:net").createServer();
        server.once("error", () => process.exit(1));
        server.listen(Number(process.argv[1]), "127.0.0.1", () => server.close());' "$port"; then
      reserved_port=$port
      return 0
    fi
    exec {fd}>&-
  done
  return 1
}
if ! reserve_port; then echo "no free port for the end-to-end tests"; echo "0 passed, 1 failed"; exit 1; fi
e2e_service="http://127.0.0.1:$reserved_port"
echo "== the end-to-end tests' service: $e2e_service"
if ! { cmake -S . -B "$e2e_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DTOVRIN_SERVICE_BASE_URL="$e2e_service" -DTOVRIN_DIST_DIR="$e2e_build/dist" \
         -DTOVRIN_INSTALLER_CA_FILE="$e2e_build/update-test-ca.pem" >/dev/null &&
       ninja -C "$e2e_build" tovrin; }; then
  echo "build of the end-to-end tests' program failed"; echo "0 passed, 1 failed"; exit 1
fi

echo "== native tests"
ctest --test-dir build -j "$jobs" --output-on-failure 2>&1 | tee "$logs/ctest.log"
total=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\2/p' "$logs/ctest.log")
bad=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1/p' "$logs/ctest.log")
if [ -n "$total" ]; then count $((total - bad)) "$bad"; else count 0 1; fi

echo "== front-end tests"
(cd frontend && npx vitest run --reporter=default --reporter=json --outputFile="$logs/vitest.json") || true
if [ -f "$logs/vitest.json" ]; then
  read -r p f < <(node -e 'const r=require(process.argv[1]);console.log(r.numPassedTests, r.numFailedTests + (r.numTotalTestSuites && r.success===false && r.numFailedTests===0 ? 1 : 0))' "$logs/vitest.json")
  count "$p" "$f"
else
  count 0 1
fi

# Vitest and Vite strip the types without checking them; this is the one step that does, with
# the project's own TypeScript (frontend's lock file) over every source and test file.
echo "== front-end type check"
if (cd frontend && npm run --silent typecheck); then count 1 0; else count 0 1; fi

if [ -x scripts/run-fuzz.sh ]; then
  echo "== fuzzing the metadata reader"
  if bash scripts/run-fuzz.sh; then count 1 0; else count 0 1; fi
fi

echo "== end-to-end tests"
display_file="$logs/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$display_file" >"$logs/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$display_file")"
openbox >"$logs/openbox.log" 2>&1 &
wm=$!
sleep 1
mkdir -p e2e/artifacts
# The programs run in a private session bus with an unlocked keyring of their own, so the API
# key tests reach a real Secret Service and nothing touches the user's keyring or session.
(cd e2e && TOVRIN_BIN="$e2e_build/tovrin" TOVRIN_SERVICE_URL="$e2e_service" \
  TOVRIN_FAILING_BIN="$top/build-failing-context/tovrin" \
  TOVRIN_UPDATE_BIN="$e2e_build/tovrin" TOVRIN_UPDATE_CA_FILE="$e2e_build/update-test-ca.pem" \
  TOVRIN_SERVICE_BIN="$top/build/service/tovrin-service" \
  bash "$top/scripts/secret-service-session.sh" keyring node --test --test-concurrency=1 --test-timeout=600000 --test-reporter=spec --test-reporter-destination=stdout \
  --test-reporter=tap --test-reporter-destination="$logs/e2e.tap" ./*.test.mjs)
e2e_status=$?
kill "$wm" "$xvfb" 2>/dev/null
wait "$wm" "$xvfb" 2>/dev/null
# A file that ran out of time is "cancelled", not "fail", in the runner's summary: both count as
# failed, and so does a runner that failed without naming a test.
p=$(sed -n 's/^# pass \([0-9]*\)/\1/p' "$logs/e2e.tap" | tail -1)
f=$(sed -n 's/^# fail \([0-9]*\)/\1/p' "$logs/e2e.tap" | tail -1)
c=$(sed -n 's/^# cancelled \([0-9]*\)/\1/p' "$logs/e2e.tap" | tail -1)
f=$(( ${f:-0} + ${c:-0} ))
if [ "$e2e_status" -ne 0 ] && [ "$f" -eq 0 ]; then f=1; fi
if [ -n "$p" ]; then count "$p" "$f"; else count 0 1; fi

echo
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
