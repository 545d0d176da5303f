#!/usr/bin/env bash
# The web page's figures: its size as served and gzipped (what a server sends) part by part,
# and the share of one core the whole browser uses over 5 s of the hold, the fire and the
# closing screen, in headless Chromium and Firefox without a GPU, beside the cheapest page
# doing the same drawing (bench/cheapest.html), in turns over several rounds (OSMER_ROUNDS,
# default 4; some 40 s a round and engine).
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
echo "share of one core, all of the browser's processes, 5 s each, page and cheapest page in turns:"
for engine in chromium firefox; do
  command -v "$([[ $engine == firefox ]] && echo firefox-esr || echo chromium)" >/dev/null || continue
  NODE_PATH="$modules:/usr/share/nodejs" node bench/web_cpu.js "$engine" "$page" bench/cheapest.html \
    "${OSMER_ROUNDS:-4}"
done
