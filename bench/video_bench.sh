#!/usr/bin/env bash
# Video figures: encode time, size and peak memory of `osmer-capture end:700` for each
# animated format at its default size, beside the show's own length (the GIF and the .cast for
# comparison); with OSMER_BENCH_LARGEST=1 also each video at the largest size (--scale 4
# --aspect, 2880x2160), the recipe for video sites (--fps 60 --aspect --scale 4 .mp4), and the
# 2880x2160 .webm played in headless Chromium (bench/video_playback.js).
# Run it under `taskset -c 0,1` for a two-core machine. Usage: bench/video_bench.sh [BUILD]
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
echo "cores: $(nproc)"
printf '%-28s %10s %12s %10s %12s\n' format seconds MB "x show" "peak MB"
# One row: a name, the file's ending, then osmer-capture's options.
row() {
  local name=$1 ending=$2
  shift 2
  local file="$dir/show.$ending"
  /usr/bin/time -f '%e %M' -o "$dir/time" "$capture" "$@" "$point" "$file" 2>/dev/null
  read -r seconds kb <"$dir/time"
  bytes=$(stat -c %s "$file")
  awk -v e="$name" -v s="$seconds" -v b="$bytes" -v ms="$show_ms" -v kb="$kb" 'BEGIN {
    printf "%-28s %10.2f %12.1f %10.2f %12.0f\n", e, s, b / 1e6, s * 1000 / ms, kb / 1024 }'
  rm -f "$file"
}
for ending in gif cast mkv mp4 webm; do
  row "$ending" "$ending"
done
if [ "${OSMER_BENCH_LARGEST:-0}" = 1 ]; then
  for ending in mkv mp4 webm; do
    row "$ending 2880x2160" "$ending" --scale 4 --aspect
  done
  row "mp4 2880x2160 --fps 60" mp4 --fps 60 --scale 4 --aspect
  # Whether headless Chromium plays the largest .webm in real time (with the page tests'
  # puppeteer-core, when they have installed it).
  modules="$build/web-tests/node_modules"
  if [ -d "$modules/puppeteer-core" ] && [ -x "${OSMER_CHROMIUM:-/usr/bin/chromium}" ]; then
    "$capture" --scale 4 --aspect "$point" "$dir/play.webm" 2>/dev/null
    NODE_PATH="$modules" node "$(dirname "$0")/video_playback.js" "$dir/play.webm" 2
    rm -f "$dir/play.webm"
  fi
fi
echo "(x show: encode time over the show's own length; under 1 is faster than it plays)"
