#!/usr/bin/env bash
# The Debian package, made with CPack into a temporary directory: its name, its control
# fields, the files it holds (owned by root, with their modes), lintian without errors, and the
# programs taken out of it run and capture what the build's own osmer-capture captures.
#   package_test.sh BUILD_DIR VERSION WINDOW
set -euo pipefail
build=$1 version=$2 WINDOW=$3
# shellcheck source=expected_files.sh
. "$(dirname "$0")/expected_files.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$work/osmer_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || fail "no $(basename "$deb"); cpack made: $(ls "$work")"

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == osmer ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version)"
[[ $(field Section) == misc ]] || fail "Section: $(field Section)"
[[ $(field Priority) == optional ]] || fail "Priority: $(field Priority)"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
[[ -n $(field Description | sed -n 2p) ]] || fail "no long description"
# osmer-capture's videos are among what the package does, where the build makes them.
if [[ -f $build/capture/video/libosmer_capture_video.a ]]; then
  grep -qw video <<<"$(field Description)" || fail "the description names no video"
fi
# Dependencies come from the binaries (dpkg-shlibdeps), with versions.
depends=$(field Depends)
needed=(libc6 libstdc++6 libpng16-16 libgif7)
[[ $WINDOW == ON ]] && needed+=(libsdl2-2.0-0)
for library in "${needed[@]}"; do
  [[ ", $depends" == *", $library (>= "* ]] ||
    fail "Depends lacks a versioned $library: $depends"
done

# What it holds: every file owned by root, with the modes of make install, under /usr.
dpkg-deb -c "$deb" >"$work/contents"
awk '$2 != "root/root" { print "not root-owned: " $0; bad = 1 } END { exit bad }' \
  "$work/contents" || fail "files not owned by root"
{
  expected_files | sed 's| | usr/|'
  echo "644 usr/share/doc/osmer/copyright"
  echo "644 usr/share/doc/osmer/changelog.gz"
} | sort -k2 >"$work/expected"
awk '$1 ~ /^-/ {
       mode = 0
       for (i = 2; i <= 10; i++) mode = mode * 2 + (substr($1, i, 1) != "-")
       path = $6; sub(/^\.\//, "", path)
       printf "%o %s\n", mode, path
     }' "$work/contents" | sort -k2 >"$work/listed"
diff -u "$work/expected" "$work/listed" || fail "the package holds other files"
awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" { print; bad = 1 } END { exit bad }' "$work/contents" ||
  fail "directories not 755"

# lintian: no errors. Its other tags are shown for the record.
status=0
lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || status=$?
grep -v 'running with root privileges' "$work/lintian.log" || true
[[ $status -eq 0 ]] || fail "lintian reports errors (status $status)"

# Unpacked, the programs run from wherever they are.
dpkg-deb -x "$deb" "$work/root"
root=$work/root/usr
[[ $("$root/bin/osmer-capture" --version) == "osmer-capture $version" ]] ||
  fail "osmer-capture --version"
"$build/osmer-capture" end "$work/expected.bin"
(cd "$work" && "$root/bin/osmer-capture" end "$work/packaged.bin") || fail "capture failed"
cmp "$work/expected.bin" "$work/packaged.bin" || fail "the packaged osmer-capture captured otherwise"
if [[ $WINDOW == ON ]]; then
  [[ $("$root/bin/osmer-window" --version) == "osmer-window $version" ]] ||
    fail "osmer-window --version"
  desktop-file-validate "$root/share/applications/osmer-window.desktop" ||
    fail "the desktop entry does not validate"
  grep -qx 'Exec=/usr/bin/osmer-window' "$root/share/applications/osmer-window.desktop" ||
    fail "the desktop entry does not start /usr/bin/osmer-window"
fi
for page in "$root"/share/man/man1/*.1.gz; do
  mandoc -Tlint -Wwarning "$page" || fail "$(basename "$page") does not lint clean"
done

# The copyright file is machine-readable and carries the font's terms beside ours.
copyright=$root/share/doc/osmer/copyright
head -1 "$copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not in the machine-readable format"
for text in "License: Expat" "License: LGPL-2.1" "/usr/share/common-licenses/LGPL-2.1" \
  "LGPL VGABios developers Team" "Files: console/vga/font_table.cpp" \
  "console/vga/osmer-vga8x8.psf" "/usr/share/consolefonts/osmer-vga8x8.psf.gz"; do
  grep -q "$text" "$copyright" || fail "copyright lacks '$text'"
done
[[ $(zcat "$root/share/doc/osmer/changelog.gz") == "osmer ($version) "* ]] ||
  fail "changelog.gz does not start with this version"
echo "$(basename "$deb") checked"
