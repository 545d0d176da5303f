#!/usr/bin/env bash
# Prints the project's speed figures. Usage: bench/run.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}

echo "== headless intro (Google Benchmark)"
"$build/osmer_bench" --benchmark_min_time=1
"$build/raster_bench" --benchmark_min_time=1

echo
echo "== osmer-capture fire:1000000 (a million fire frames, wall time)"
out=$(mktemp --suffix=.bin)
start=$(date +%s.%N)
"$build/osmer-capture" fire:1000000 "$out"
end=$(date +%s.%N)
rm -f "$out"
awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f s\n", e - s }'

echo
echo "== osmer-capture GIFs of the whole show: wall time and peak memory"
for point in end:700 end:7000; do
  out=$(mktemp --suffix=.gif)
  printf '%-9s ' "$point"
  "$build/peak-memory" "$build/osmer-capture" "$point" "$out" 2>/dev/null
  rm -f "$out"
done

for extra in bench/*_bench.sh; do
  [[ -x "$extra" ]] || continue
  echo
  echo "== $extra"
  "$extra" "$build"
done
