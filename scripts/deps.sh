#!/usr/bin/env bash
# Makes sure the Debian packages osmer needs are installed. As root it installs what is
# missing; otherwise it prints the one apt-get line to run and fails.
#   scripts/deps.sh build   what building and running the programs needs (make, make run)
#   scripts/deps.sh         everything, tests and benchmarks too (make test, .ci/run)
set -euo pipefail

build_packages=(
  cmake make g++ pkg-config      # the build
  console-setup-linux zlib1g-dev # the VGA font, made at build time from its PSF console fonts
  libpng-dev libgif-dev          # osmer-capture's .png and .gif
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev # its .mkv .mp4 .webm (FFV1, x264, VP9)
)
test_packages=(
  googletest libgtest-dev        # unit tests
  libbenchmark-dev               # make bench
  time                           # ... its video figures (peak memory)
  libvterm-dev                   # terminal tests: a real terminal emulator reads osmer's output
  libsdl2-dev                    # osmer-window
  xvfb xauth                     # the window's tests run on a virtual X display
  libx11-dev libxtst-dev         # ... and drive it (screenshots, XTest key presses)
)

case "${1:-all}" in
  build) packages=("${build_packages[@]}") ;;
  all) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: scripts/deps.sh [build|all]" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -eq 0 ]]; then
  echo "osmer: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "osmer: missing packages; install them with: sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
