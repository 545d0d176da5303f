#!/usr/bin/env bash
# The top-level Makefile's make install and make uninstall with PREFIX= and DESTDIR=: the
# files land under DESTDIR/PREFIX, and make uninstall takes every one of them away again.
#   make_install_test.sh SOURCE_DIR BUILD_DIR WINDOW
set -euo pipefail
source=$1 build=$2 WINDOW=$3
# shellcheck source=expected_files.sh
. "$(dirname "$0")/expected_files.sh"

work=$(mktemp -d)
manifest=$build/install_manifest.txt
folders=$build/install_folders.txt
# make install records what it installed for make uninstall; keep the user's own record.
[[ -f $manifest ]] && cp -p "$manifest" "$work/manifest.kept"
[[ -f $folders ]] && cp -p "$folders" "$work/folders.kept"
restore() {
  if [[ -f $work/manifest.kept ]]; then mv "$work/manifest.kept" "$manifest"; else rm -f "$manifest"; fi
  if [[ -f $work/folders.kept ]]; then mv "$work/folders.kept" "$folders"; else rm -f "$folders"; fi
  rm -rf "$work"
}
trap restore EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# -o: the build is there already; only the install recipes run.
# Run on its own, not as part of the make that may be running the tests.
run_make() { env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -s -C "$source" -o build -o build-deps BUILD="$build" "$@"; }

rm -f "$folders"
# A folder that was there before, as a system's shared folders are: it stays.
mkdir -p "$work/root/opt/osmer-test/share/icons"
run_make install PREFIX=/opt/osmer-test DESTDIR="$work/root" >/dev/null
{
  expected_files
  echo "644 share/doc/osmer/LICENSE"
  echo "644 share/doc/osmer/FONT-LICENSE"
} | sort -k2 >"$work/expected"
[[ -d $work/root/opt/osmer-test ]] || fail "nothing under DESTDIR/PREFIX"
listed_files "$work/root/opt/osmer-test" >"$work/installed"
diff -u "$work/expected" "$work/installed" || fail "make install put other files in place"
[[ -z $(find "$work/root" -mindepth 1 -maxdepth 1 ! -name opt) ]] || fail "files outside PREFIX"
if [[ $WINDOW == ON ]]; then
  # The menu starts the program by its full path: /opt/osmer-test/bin is on no one's PATH.
  grep -qx 'Exec=/opt/osmer-test/bin/osmer-window' \
    "$work/root/opt/osmer-test/share/applications/osmer-window.desktop" ||
    fail "the desktop entry does not name /opt/osmer-test/bin/osmer-window"
fi

run_make uninstall DESTDIR="$work/root" >/dev/null
left=$(find "$work/root" -type f)
[[ -z $left ]] || fail "make uninstall left: $left"
# The folders it made are gone; those that were there before stay.
left=$(cd "$work/root" && find . -mindepth 1 | sort | tr '\n' ' ')
[[ $left == "./opt ./opt/osmer-test ./opt/osmer-test/share ./opt/osmer-test/share/icons " ]] ||
  fail "make uninstall left these folders: $left"
echo "make install and make uninstall under $work/root/opt/osmer-test"
