#!/usr/bin/env bash
# Runs one page test in WebKit, and once more where WebKitGTK's own web process crashed:
# on a small, busy machine WebKitGTK 2.50 now and then traps in its compositor's resource
# cache, inside libwebkit2gtk rather than in anything the page runs.
# Any other failure, and a crash in the second run too, fails the test.
#   webkit_run.sh COMMAND...
set -uo pipefail
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
if [[ $status -ne 0 ]] && grep -q 'WebProcess CRASHED' "$log"; then
  echo "webkit_run: WebKitGTK's web process crashed (the browser's fault, not the page's); the test runs once more"
  "$@"
  status=$?
fi
exit "$status"
