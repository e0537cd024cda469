#!/usr/bin/env bash
# Started by WebKitWebDriver in place of the program: runs it with the given arguments, keeps
# its standard error, records its pid and its exit code (which the driver never reports), and
# ends it when the driver ends this script, so no program outlives its test.
"$TOVRIN_BIN" "$@" 2>>"$TOVRIN_RUN_DIR/stderr.log" &
child=$!
echo "$child" >"$TOVRIN_RUN_DIR/app-pid"
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
code=0
while :; do
  wait "$child"
  code=$?
  kill -0 "$child" 2>/dev/null || break
done
echo "$code" >"$TOVRIN_RUN_DIR/exit-code"
