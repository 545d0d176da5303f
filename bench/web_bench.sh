#!/usr/bin/env bash
# The web page's size: build-web/osmer.html as served, and gzipped (what a server sends).
# Builds the page with the web preset first when emscripten is there and the page is not.
set -euo pipefail
cd "$(dirname "$0")/.."
page=build-web/osmer.html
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
