#!/usr/bin/env bash
# Terminal figures: bytes a fire frame from the encoder alone (deterministic), by what they do,
# beside a lower bound and ncurses' bytes for the same screens; then the real program in a pty
# (frames a second, bytes a frame, CPU) beside cacafire in the same seconds.
# Usage: bench/terminal_bench.sh [BUILD]
set -euo pipefail
build=${1:-build}
echo "== encoder alone, headless clock, beside ncurses =="
"$build/osmer-terminal-frames"
echo
echo "== $build/osmer in a pty, beside cacafire =="
"$build/osmer-terminal-bench" "$build/osmer" "${OSMER_BENCH_SECONDS:-5}"
