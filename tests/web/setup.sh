#!/bin/sh
# Makes what the page's tests need: build-web/osmer.html (the web preset) and the pinned
# puppeteer-core and pngjs, installed into the build tree with npm ci when the lock changed.
# Usage: setup.sh SOURCE_DIR MODULES_DIR
set -eu
source_dir=$1
modules=$2
cd "$source_dir"
cmake --preset web >/dev/null
cmake --build --preset web
mkdir -p "$modules"
if ! cmp -s tests/web/package-lock.json "$modules/installed.lock" || [ ! -d "$modules/node_modules" ]; then
  rm -f "$modules/installed.lock"
  cp tests/web/package.json tests/web/package-lock.json "$modules/"
  # Install scripts are not run: the packages are plain JavaScript, pinned by their hashes.
  (cd "$modules" && npm ci --ignore-scripts --no-audit --no-fund)
  cp tests/web/package-lock.json "$modules/installed.lock"
fi
