#!/usr/bin/env bash
# Video figures: encode time, size and peak memory of `osmer-capture end:700` for each
# animated format at its default size, beside the show's own length (the GIF and the .cast for
# comparison); with OSMER_BENCH_LARGEST=1 also each video at the largest size (--scale 4
# --aspect, 2880x2160), the recipe for video sites (--fps 60 --aspect --scale 4 .mp4), the
# 2880x2160 .webm of the whole show played in headless Chromium (bench/video_playback.js),
# and a stretch of the fire in that .webm beside the same frames as a VP9 made with ffmpeg's
# defaults: sizes, vpxdec's CPU to decode each, and each played in headless Chromium.
# ffmpeg's defaults take up to a second a frame of the fire at that size on a loaded machine,
# so the stretch is OSMER_BENCH_COMPARE_RUNS of the .webm's runs (2 by default: 4 s, 280
# frames), not the whole show.
# Run it under `taskset -c 0,1` for a two-core machine. Usage: bench/video_bench.sh [BUILD]
# A step that fails stops the script with a line naming the step, its status and the last
# lines it wrote.
set -euo pipefail
build=${1:-build}
capture="$build/osmer-capture"
point=${OSMER_BENCH_POINT:-end:700}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# Runs a step with its standard error kept aside; on failure says which step, how it ended
# and what it said, on both outputs (the figures file keeps standard output), and stops.
step() {
  local name=$1 status=0
  shift
  "$@" 2>"$dir/step.err" || status=$?
  [[ $status -eq 0 ]] && return 0
  local why
  why=$(grep -v '^[[:space:]]*$' "$dir/step.err" | tail -n 3 | tr '\n' ' ' || true)
  # ffmpeg ends with 255 when a signal stops it, and -v error keeps its word on it back.
  [[ $status -eq 255 && $name == ffmpeg* ]] && why="stopped by a signal; $why"
  [[ $status -gt 128 && $status -lt 255 ]] && why="stopped by signal $((status - 128)); $why"
  [[ $status -eq 124 ]] && why="timed out; $why"
  why=${why%; }
  echo "video_bench.sh: $name failed (status $status): ${why:-it said nothing}" | tee /dev/stderr
  exit 1
}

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
# One row: a name, the file's ending, then osmer-capture's options. The file is removed
# unless $keep names where to move it.
keep=
row() {
  local name=$1 ending=$2
  shift 2
  local file="$dir/show.$ending"
  step "osmer-capture $* $point show.$ending" \
    /usr/bin/time -f '%e %M' -o "$dir/time" "$capture" "$@" "$point" "$file"
  read -r seconds kb <"$dir/time"
  bytes=$(stat -c %s "$file")
  sizes[$name]=$bytes
  awk -v e="$name" -v s="$seconds" -v b="$bytes" -v ms="$show_ms" -v kb="$kb" 'BEGIN {
    printf "%-28s %10.2f %12.1f %10.2f %12.0f\n", e, s, b / 1e6, s * 1000 / ms, kb / 1024 }'
  if [[ -n $keep ]]; then
    mv "$file" "$keep"
  else
    rm -f "$file"
  fi
}
for ending in gif cast mkv mp4 webm; do
  row "$ending" "$ending"
done
awk -v w="${sizes[webm]}" -v m="${sizes[mp4]}" 'BEGIN {
  printf "(.webm / .mp4 at the default size and --quality: %d / %d bytes = %.3f)\n", w, m, w / m }'
echo "(x show: encode time over the show's own length; under 1 is faster than it plays)"
[[ ${OSMER_BENCH_LARGEST:-0} == 1 ]] || exit 0

keep="$dir/lossless.mkv" row "mkv 2880x2160" mkv --scale 4 --aspect
row "mp4 2880x2160" mp4 --scale 4 --aspect
keep="$dir/whole.webm" row "webm 2880x2160" webm --scale 4 --aspect
row "mp4 2880x2160 --fps 60" mp4 --fps 60 --scale 4 --aspect

# Headless Chromium with the page tests' puppeteer-core, when they have installed it. A play
# that does not end within five minutes has stalled for good.
modules="$build/web-tests/node_modules"
chromium=${OSMER_CHROMIUM:-/usr/bin/chromium}
can_play=1
if [[ ! -d $modules/puppeteer-core ]]; then
  can_play=0
  echo "no $modules/puppeteer-core (tests/web/setup.sh installs it): no playback in Chromium"
elif [[ ! -x $chromium ]]; then
  can_play=0
  echo "no $chromium: no playback in Chromium"
fi
play() {
  step "playing $(basename "$1") in headless Chromium" env NODE_PATH="$modules" \
    timeout --kill-after=10 300 node "$(dirname "$0")/video_playback.js" "$1" 1
}
if [[ $can_play == 1 ]]; then
  echo "headless Chromium, no GPU, the whole show at 2880x2160:"
  play "$dir/whole.webm"
fi

# The comparison: the same frames of the fire at 2880x2160 as osmer-capture's .webm has them
# and as a VP9 made with ffmpeg's defaults from the lossless .mkv (4:2:0 as ours, the one choice
# made for it): their sizes, how costly each is to decode as vpxdec's CPU time (libvpx's
# decoder, Chromium's too), and whether headless Chromium plays each in real time, taking
# turns. The .webm is made of runs of frames, each from a key frame of its own, so the runs
# from the first key frame in the fire are copied out of it as they are.
if ! command -v ffmpeg >/dev/null || ! command -v vpxdec >/dev/null; then
  echo "no ffmpeg or vpxdec (scripts/deps.sh installs them): no comparison with ffmpeg's VP9"
  exit 0
fi
fire_ms=$("$capture" --info fire:0 "$dir/x.bin" | sed -n 's/.*time_ms=\([0-9]*\).*/\1/p')
step "ffprobe whole.webm" ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,flags \
  -of csv=p=0 "$dir/whole.webm" -o "$dir/packets"
# The start of the first run in the fire, and the frames of the next $runs runs from there.
read -r start frames < <(awk -F, -v fire="$fire_ms" -v runs="${OSMER_BENCH_COMPARE_RUNS:-2}" '
  $2 ~ /K/ && $1 * 1000 >= fire { if (!start_at) start_at = $1; else if (++seen == runs) exit }
  start_at { ++n }
  END { print start_at, n }' "$dir/packets")
if [[ -z $start || ${frames:-0} -lt 2 ]]; then
  echo "video_bench.sh: no key frame in the fire of the 2880x2160 .webm to cut the comparison at" | tee /dev/stderr
  exit 1
fi
step "ffmpeg -c copy (osmer-capture's frames from $start s)" ffmpeg -v error -nostdin \
  -ss "$start" -i "$dir/whole.webm" -c copy -frames:v "$frames" "$dir/osmer.webm"
rm -f "$dir/whole.webm"
step "ffmpeg -c:v libvpx-vp9 (its defaults) from $start s" \
  /usr/bin/time -f '%e' -o "$dir/time" ffmpeg -v error -nostdin -ss "$start" -i "$dir/lossless.mkv" \
  -frames:v "$frames" -pix_fmt yuv420p -c:v libvpx-vp9 "$dir/ffmpeg.webm"
rm -f "$dir/lossless.mkv"
awk -v start="$start" -v n="$frames" -v s="$(cat "$dir/time")" \
  -v ours="$(stat -c %s "$dir/osmer.webm")" -v theirs="$(stat -c %s "$dir/ffmpeg.webm")" 'BEGIN {
  printf "2880x2160, %d frames of the fire from %.3f s (ffmpeg'"'"'s defaults take too long for the whole show):\n", n, start
  printf "  osmer-capture %.1f MB; ffmpeg -c:v libvpx-vp9 (its defaults) %.1f MB (%.2fx ours),\n", ours / 1e6, theirs / 1e6, theirs / ours
  printf "  made in %.0f s (%.2f s a frame)\n", s, s / n }'
echo "vpxdec --noblit, CPU seconds (user + system) to decode each, 3 rounds in turn:"
for threads in 8 1; do
  for _ in 1 2 3; do
    for file in osmer ffmpeg; do
      step "vpxdec -t $threads $file.webm" \
        /usr/bin/time -f '%U %S' -o "$dir/time" vpxdec --noblit -t "$threads" "$dir/$file.webm"
      echo "$file $(cat "$dir/time")" >>"$dir/decode.$threads"
    done
  done
  awk -v t="$threads" '{ cpu = $2 + $3; if (!($1 in best) || cpu < best[$1]) best[$1] = cpu }
    END { printf "  %d thread(s): osmer-capture %.2f s, ffmpeg default %.2f s (%.2fx), least of 3\n",
      t, best["osmer"], best["ffmpeg"], best["osmer"] / best["ffmpeg"] }' "$dir/decode.$threads"
done
if [[ $can_play == 1 ]]; then
  echo "headless Chromium, no GPU, those frames, in turn:"
  for _ in 1 2; do
    for file in osmer ffmpeg; do
      printf '%s: ' "$file"
      play "$dir/$file.webm"
    done
  done
fi
