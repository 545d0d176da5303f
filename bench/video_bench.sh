#!/usr/bin/env bash
# Video figures: encode time, size and peak memory of `osmer-capture end:700` for each
# animated format at its default size, beside the show's own length (the GIF and the .cast for
# comparison); with OSMER_BENCH_LARGEST=1 also each video at the largest size (--scale 4
# --aspect, 2880x2160), the recipe for video sites (--fps 60 --aspect --scale 4 .mp4), and the
# 2880x2160 .webm beside a VP9 made with ffmpeg's defaults: vpxdec's CPU to decode each, and
# each played in headless Chromium (bench/video_playback.js).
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
declare -A sizes
# One row: a name, the file's ending, then osmer-capture's options.
row() {
  local name=$1 ending=$2
  shift 2
  local file="$dir/show.$ending"
  /usr/bin/time -f '%e %M' -o "$dir/time" "$capture" "$@" "$point" "$file" 2>/dev/null
  read -r seconds kb <"$dir/time"
  bytes=$(stat -c %s "$file")
  sizes[$name]=$bytes
  awk -v e="$name" -v s="$seconds" -v b="$bytes" -v ms="$show_ms" -v kb="$kb" 'BEGIN {
    printf "%-28s %10.2f %12.1f %10.2f %12.0f\n", e, s, b / 1e6, s * 1000 / ms, kb / 1024 }'
  rm -f "$file"
}
for ending in gif cast mkv mp4 webm; do
  row "$ending" "$ending"
done
awk -v w="${sizes[webm]}" -v m="${sizes[mp4]}" 'BEGIN {
  printf "(.webm / .mp4 at the default size and --quality: %d / %d bytes = %.3f)\n", w, m, w / m }'
if [ "${OSMER_BENCH_LARGEST:-0}" = 1 ]; then
  for ending in mkv mp4 webm; do
    row "$ending 2880x2160" "$ending" --scale 4 --aspect
  done
  row "mp4 2880x2160 --fps 60" mp4 --fps 60 --scale 4 --aspect
  # The 2880x2160 .webm beside a VP9 of the same show at the same size made with ffmpeg's
  # defaults (from the lossless .mkv; 4:2:0 as ours, the one choice made for it): how costly
  # each is to decode, as vpxdec's CPU time (libvpx's decoder, Chromium's too), and whether
  # headless Chromium plays each in real time (with the page tests' puppeteer-core, when they
  # have installed it), the two taking turns.
  "$capture" --scale 4 --aspect "$point" "$dir/osmer.webm" 2>/dev/null
  if command -v ffmpeg >/dev/null && command -v vpxdec >/dev/null; then
    "$capture" --scale 4 --aspect "$point" "$dir/lossless.mkv" 2>/dev/null
    /usr/bin/time -f '%e' -o "$dir/time" ffmpeg -v error -nostdin -i "$dir/lossless.mkv" \
      -pix_fmt yuv420p -c:v libvpx-vp9 "$dir/ffmpeg.webm"
    rm -f "$dir/lossless.mkv"
    awk -v s="$(cat "$dir/time")" -v ours="$(stat -c %s "$dir/osmer.webm")" \
      -v theirs="$(stat -c %s "$dir/ffmpeg.webm")" 'BEGIN {
      printf "2880x2160 .webm: osmer-capture %.1f MB; ffmpeg -c:v libvpx-vp9 (its defaults) %.1f MB, made in %.0f s\n",
        ours / 1e6, theirs / 1e6, s }'
    echo "vpxdec --noblit, CPU seconds (user + system) to decode the whole file, 3 rounds in turn:"
    for threads in 8 1; do
      for round in 1 2 3; do
        for file in osmer ffmpeg; do
          /usr/bin/time -f '%U %S' -o "$dir/time" vpxdec --noblit -t "$threads" "$dir/$file.webm"
          echo "$file $(cat "$dir/time")" >>"$dir/decode.$threads"
        done
      done
      awk -v t="$threads" '{ cpu = $2 + $3; if (!($1 in best) || cpu < best[$1]) best[$1] = cpu }
        END { printf "  %d thread(s): osmer-capture %.2f s, ffmpeg default %.2f s (%.2fx), least of 3\n",
          t, best["osmer"], best["ffmpeg"], best["osmer"] / best["ffmpeg"] }' "$dir/decode.$threads"
    done
  fi
  modules="$build/web-tests/node_modules"
  if [ -d "$modules/puppeteer-core" ] && [ -x "${OSMER_CHROMIUM:-/usr/bin/chromium}" ]; then
    for round in 1 2; do
      for file in osmer ffmpeg; do
        [ -f "$dir/$file.webm" ] || continue
        printf '%s: ' "$file"
        NODE_PATH="$modules" node "$(dirname "$0")/video_playback.js" "$dir/$file.webm" 1
      done
    done
  fi
  rm -f "$dir/osmer.webm" "$dir/ffmpeg.webm"
fi
echo "(x show: encode time over the show's own length; under 1 is faster than it plays)"
