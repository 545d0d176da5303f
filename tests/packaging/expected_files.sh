# shellcheck shell=bash
# The files osmer installs under its prefix, with their modes: one "MODE PATH" a line.
# Sourced by the install and package tests; WINDOW=ON when osmer-window is built.
expected_files() {
  local icon_sizes="16 22 24 32 48 64 128 256"
  echo "755 bin/osmer"
  echo "755 bin/osmer-capture"
  echo "644 share/consolefonts/osmer-vga8x8.psf.gz"
  echo "644 share/doc/osmer/README.md"
  local guide
  for guide in captures.md console.md development.md figures.md fire.png show.gif terminal.md \
    web.md web.png window.md; do
    echo "644 share/doc/osmer/docs/$guide"
  done
  echo "644 share/man/man1/osmer.1.gz"
  echo "644 share/man/man1/osmer-capture.1.gz"
  if [[ $WINDOW == ON ]]; then
    echo "755 bin/osmer-window"
    echo "644 share/man/man1/osmer-window.1.gz"
    echo "644 share/applications/osmer-window.desktop"
    for size in $icon_sizes; do
      echo "644 share/icons/hicolor/${size}x${size}/apps/osmer-window.png"
    done
  fi
}

# MODE PATH of every file under a directory, sorted.
listed_files() {
  (cd "$1" && find . -type f -printf '%m %P\n' | sort -k2)
}
