#!/bin/sh
# Installs the pinned @xterm/headless (and VS Code's Unicode 11 widths for it) into the build
# tree with npm ci, once, and again whenever package-lock.json changes.
# Usage: setup.sh SOURCE_DIR MODULES_DIR
set -eu
source_dir=$1
modules=$2
mkdir -p "$modules"
if ! cmp -s "$source_dir/tests/xterm_js/package-lock.json" "$modules/installed.lock" ||
   [ ! -d "$modules/node_modules/@xterm/headless" ]; then
  rm -f "$modules/installed.lock"
  cp "$source_dir/tests/xterm_js/package.json" "$source_dir/tests/xterm_js/package-lock.json" "$modules/"
  # Install scripts are not run: the packages are plain JavaScript, pinned by their hashes.
  (cd "$modules" && npm ci --ignore-scripts --no-audit --no-fund)
  cp "$source_dir/tests/xterm_js/package-lock.json" "$modules/installed.lock"
fi
