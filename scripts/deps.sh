#!/usr/bin/env bash
# Makes sure the Debian packages osmer needs are installed. As root it installs what is
# missing; otherwise it prints the one apt-get line to run and fails.
#   scripts/deps.sh build   what building and running the programs needs (make, make run)
#   scripts/deps.sh web     what the web page needs (make web)
#   scripts/deps.sh fresh   what make test-fresh needs on the host (a new Debian root)
#   scripts/deps.sh         everything, tests and benchmarks too (make test, .ci/run)
set -euo pipefail

build_packages=(
  cmake make g++ pkg-config      # the build
  vgabios                        # the VGA font, read at build time from its VGA BIOS image
  libpng-dev libgif-dev          # osmer-capture's .png and .gif
  libncurses-dev                 # osmer reads terminal descriptions with libtinfo
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev # its .mkv .mp4 .webm (FFV1, x264, VP9)
)
web_packages=(
  cmake make g++                 # make web: the build, and the font table maker for this machine
  emscripten node-acorn          # ... the page's compiler (its JavaScript tools need acorn)
  node-terser                    # ... shortens the page's script (emscripten has no Closure here)
  vgabios                        # the VGA font, made for the page too
)
test_packages=(
  googletest libgtest-dev        # unit tests
  libbenchmark-dev               # make bench
  time                           # ... its video figures (peak memory)
  ffmpeg vpx-tools               # ... a VP9 made with ffmpeg's defaults, and vpxdec's decoding CPU
  caca-utils                     # ... the terminal's CPU beside cacafire's, in the same run
  libvterm-dev                   # terminal tests: a real terminal emulator reads osmer's output
  nlohmann-json3-dev             # ... and replays osmer-capture's .cast, read line by line as JSON
  libsdl2-dev                    # osmer-window
  xvfb xauth                     # the window's tests run on a virtual X display
  libx11-dev libxtst-dev         # ... and drive it (screenshots, XTest key presses)
  libgl1-mesa-dri                # ... where Mesa's OpenGL is compared with the window's surface
  mandoc groff-base              # the man pages are linted and rendered
  desktop-file-utils file        # make install's desktop entry and icons are checked
  strace                         # osmer-capture is seen to sync each file before its rename
  dpkg-dev lintian               # make package (dpkg-shlibdeps) and its check
  "${web_packages[@]}"           # the web page's tests build it and play it in
  chromium nodejs npm            # ... headless Chromium, driven by puppeteer-core from npm
                                 # (nodejs and npm also run osmer in xterm.js: @xterm/headless)
  firefox-esr                    # ... headless Firefox, driven by the same over WebDriver BiDi
  webkit2gtk-driver              # ... WebKitGTK's MiniBrowser through WebKitWebDriver (under Xvfb)
  # osmer in real terminal emulators under Xvfb: xterm with its bitmap fonts, and two
  # truecolor terminals that draw with OpenGL (Mesa's software renderer under Xvfb)
  xterm xfonts-base kitty alacritty fonts-dejavu-core
  ncurses-term                   # ... the terminfo entries these terminals set TERM to
  gnome-terminal dbus-daemon     # ... GNOME Terminal (VTE), with a D-Bus session of its own
  konsole                        # ... KDE's Konsole
  foot weston                    # ... foot, a Wayland terminal, in weston shown on the X display
  # osmer on a Linux console: Debian's kernel (downloaded by the test, not installed) booted
  # in QEMU with an initramfs of busybox and osmer
  qemu-system-x86 busybox-static cpio
  kbd                            # ... setfont loads osmer's console font there (psfxtable reads it)
  grub-pc-bin grub-efi-amd64-bin xorriso mtools # ... booted by GRUB 2 from an ISO (grub-mkrescue)
  ovmf                           # ... on a UEFI machine too
)
fresh_packages=(
  mmdebstrap git                 # make test-fresh: a new Debian root, and this commit cloned into it
  mount util-linux               # ... the host's /proc, /sys and /dev bound into it, and checked
)

case "${1:-all}" in
  build) packages=("${build_packages[@]}") ;;
  web) packages=("${web_packages[@]}") ;;
  fresh) packages=("${fresh_packages[@]}") ;;
  all) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: scripts/deps.sh [build|web|fresh|all]" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
  # Node.js from elsewhere (NodeSource's nodejs) brings its own npm, which Debian's conflicts with.
  [[ "$package" == npm ]] && command -v npm >/dev/null && continue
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
