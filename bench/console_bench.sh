#!/usr/bin/env bash
# Linux console figures: each console the booted-kernel test boots (QEMU, TCG, one virtual
# CPU), run alone one after another: seconds from QEMU's start to the first report of the
# shell on tty1 (the boot, through GRUB where it is used), to osmer's start of the show (after
# the notice, Ctrl-C and setfont where the console was too small), and to the end of the case.
# Usage: bench/console_bench.sh [BUILD]
set -euo pipefail
build=${1:-build}
tests=$build/linux_console_tests
if [[ ! -x $tests ]]; then
  echo "linux_console_tests is not built: no console figures"
  exit 0
fi
if ! command -v qemu-system-x86_64 >/dev/null; then
  echo "qemu-system-x86_64 is not installed: no console figures"
  exit 0
fi
printf '%-44s %8s %14s %8s  %s\n' console booted "osmer started" "in all" result
"$tests" --gtest_list_tests | awk '/^  / { print $1 }' | while read -r case; do
  output=$("$tests" --gtest_filter="*.$case" 2>&1) && result=passed || result=failed
  grep -q '^\[  SKIPPED \]' <<<"$output" && result=skipped
  figure() { sed -n "s/^$1 \([0-9.]*\) s.*/\1/p" <<<"$output" | head -n 1; }
  printf '%-44s %7s s %12s s %6s s  %s\n' "${case#*/}" "$(figure 'booted in')" \
    "$(figure 'osmer started at')" "$(figure 'in all')" "$result"
  # A failed case says why: the first lines of googletest's report of it.
  if [[ $result == failed ]]; then
    grep -m 1 -A 2 -E 'Failure$|error:' <<<"$output" | sed 's/^/    /' || true
  fi
done
