#!/usr/bin/env bash
# Started by WebKitWebDriver in place of the program: runs it with the given arguments, keeps
# its standard error, and records its exit code, which the driver itself never reports.
"$TOVRIN_BIN" "$@" 2>>"$TOVRIN_RUN_DIR/stderr.log"
echo $? >"$TOVRIN_RUN_DIR/exit-code"
