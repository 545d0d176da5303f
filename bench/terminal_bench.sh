#!/usr/bin/env bash
# Terminal figures: bytes per fire frame from the encoder alone (deterministic), then the real
# program in a pty (frames a second, bytes a frame, CPU). Usage: bench/terminal_bench.sh [BUILD]
set -euo pipefail
build=${1:-build}
echo "== encoder alone, headless clock =="
"$build/osmer-terminal-frames"
echo
echo "== build/osmer in a pty =="
"$build/osmer-terminal-bench" "$build/osmer" "${OSMER_BENCH_SECONDS:-5}"
