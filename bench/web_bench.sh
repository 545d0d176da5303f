#!/usr/bin/env bash
# The web page's figures: its size as served and gzipped (what a server sends) part by part,
# and the share of one core the whole browser uses over 5 s of the hold, the fire and the
# closing screen, in headless Chromium and Firefox without a GPU and in WebKitGTK's MiniBrowser
# on a virtual X display, beside the cheapest page doing the same drawing
# (bench/cheapest.html), each in a browser of its own with its window the viewport's size, side
# by side over several rounds (OSMER_ROUNDS, default 4; some 30 s a round, engine and size) at
# each size of OSMER_WEB_SIZES (default "960x720 1920x1440"; 2560x1440 is a wide screen).
# Usage: bench/web_bench.sh [PAGE.html | BUILD_DIR]   (default build-web/osmer.html, built
# when missing; bench/run.sh passes its build directory)
# The CPU figures need the page tests' npm modules (build/web-tests, made by ctest's
# web_page_setup); without them only the size is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
page=build-web/osmer.html
[[ $# -gt 0 && ! -d "$1" ]] && page=$1
if [[ ! -f "$page" ]]; then
  if [[ ! -f /usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake ]]; then
    echo "emscripten is not installed (scripts/deps.sh web): no page to measure"
    exit 0
  fi
  { cmake --preset web && cmake --build --preset web; } >/dev/null
fi
bytes=$(wc -c <"$page")
gzipped=$(gzip -9c "$page" | wc -c)
awk -v page="$page" -v b="$bytes" -v g="$gzipped" \
  'BEGIN { printf "%s: %d bytes, %d bytes gzipped (%.1f KiB)\n", page, b, g, g / 1024 }'
if [[ -d /usr/share/nodejs/terser ]]; then
  NODE_PATH=/usr/share/nodejs node bench/web_size.js "$page" console/web/page.js
fi

modules=build/web-tests/node_modules
if [[ ! -d "$modules" ]]; then
  echo "no $modules (run ctest -R web_page_setup): no CPU figures"
  exit 0
fi
echo "share of one core, all of the browser's processes, 5 s each, page and cheapest page side by side:"
minibrowser=$(compgen -G '/usr/lib/*/webkit2gtk-4.*/MiniBrowser' | head -n 1 || true)
for engine in chromium firefox webkit; do
  run=()
  case $engine in
    chromium) command -v chromium >/dev/null || continue ;;
    firefox) command -v firefox-esr >/dev/null || continue ;;
    webkit)
      if ! command -v WebKitWebDriver >/dev/null || ! command -v xvfb-run >/dev/null ||
        [[ -z $minibrowser ]]; then
        echo "webkit: no WebKitWebDriver, MiniBrowser or xvfb-run: not measured"
        continue
      fi
      run=(xvfb-run -a -s "-screen 0 2600x1600x24") ;;
  esac
  for size in ${OSMER_WEB_SIZES:-960x720 1920x1440}; do
    OSMER_MINIBROWSER=$minibrowser NODE_PATH="$modules:/usr/share/nodejs" \
      "${run[@]}" node bench/web_cpu.js "$engine" "$page" bench/cheapest.html "${OSMER_ROUNDS:-4}" "$size"
  done
done
