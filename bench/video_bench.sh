#!/usr/bin/env bash
# Video figures: encode time, size and peak memory of `osmer-capture end:700` for each
# animated format at its default size, beside the show's own length (the GIF for comparison).
# Each video must encode faster than the show plays. Usage: bench/video_bench.sh [BUILD]
set -euo pipefail
build=${1:-build}
capture="$build/osmer-capture"
point=${OSMER_BENCH_POINT:-end:700}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

if ! "$capture" "$point" "$dir/probe.mkv" 2>/dev/null; then
  echo "osmer-capture was built without video (FFmpeg's libraries were missing)"
  exit 0
fi
show_ms=$("$capture" --info "$point" "$dir/x.bin" | sed -n 's/.*time_ms=\([0-9]*\).*/\1/p')
awk -v ms="$show_ms" -v p="$point" 'BEGIN {
  printf "%s: the show runs %.2f s; a video of it lasts %.2f s with the 3 s hold\n", p, ms / 1000, ms / 1000 + 3 }'
printf '%-6s %10s %12s %10s %12s\n' format seconds MB "x show" "peak MB"
for ending in gif mkv mp4 webm; do
  file="$dir/show.$ending"
  /usr/bin/time -f '%e %M' -o "$dir/time" "$capture" "$point" "$file" 2>/dev/null
  read -r seconds kb <"$dir/time"
  bytes=$(stat -c %s "$file")
  awk -v e="$ending" -v s="$seconds" -v b="$bytes" -v ms="$show_ms" -v kb="$kb" 'BEGIN {
    printf "%-6s %10.2f %12.1f %10.2f %12.0f\n", e, s, b / 1e6, s * 1000 / ms, kb / 1024 }'
  rm -f "$file"
done
echo "(x show: encode time over the show's own length; under 1 is faster than it plays)"
