#!/usr/bin/env bash
# Window figures: the fire in osmer-window's presenter on a virtual X display of its own, no
# GPU, 960x720 window: frames a second, frames presented, the CPU share of the window's
# process and of the X server. Usage: bench/window_bench.sh [BUILD]
set -euo pipefail
build=${1:-build}
seconds=${OSMER_BENCH_SECONDS:-5}
if [[ ! -x "$build/window_pacing" ]]; then
  echo "window_pacing is not built (SDL2 missing): no window figures"
  exit 0
fi
if ! command -v Xvfb >/dev/null; then
  echo "Xvfb is not installed: no window figures"
  exit 0
fi

# Xvfb picks a free display and writes its number to descriptor 3 once it accepts clients.
displayfd=$(mktemp)
Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp 3>"$displayfd" 2>/dev/null &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -f "$displayfd"' EXIT
for _ in $(seq 100); do
  [[ -s "$displayfd" ]] && break
  sleep 0.1
done
[[ -s "$displayfd" ]] || { echo "Xvfb did not start"; exit 1; }
display=":$(head -n1 "$displayfd")"

# Each way of drawing: a label, then the environment that selects it.
run() {
  local label=$1
  shift
  echo "-- $label"
  env -u WAYLAND_DISPLAY DISPLAY="$display" SDL_VIDEODRIVER=x11 "$@" \
    "$build/window_pacing" "$seconds" "$server"
}
run "default choice"
run "SDL renderer, OpenGL (Mesa llvmpipe)" OSMER_WINDOW_OUTPUT=renderer SDL_RENDER_DRIVER=opengl
run "SDL renderer, SDL's software renderer" OSMER_WINDOW_OUTPUT=renderer SDL_RENDER_DRIVER=software
