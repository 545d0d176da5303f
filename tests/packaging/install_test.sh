#!/usr/bin/env bash
# make install into a temporary DESTDIR: the expected files with their modes and nothing else;
# then the installed programs, copied elsewhere and run with the source and build trees
# hidden, still work and capture what the build's own osmer-capture captures.
#   install_test.sh BUILD_DIR SOURCE_DIR VERSION WINDOW FONT_DIR
set -euo pipefail
build=$1 source=$2 version=$3 WINDOW=$4 fonts=$5  # FONT_DIR: where the VGA BIOS image lies
# shellcheck source=expected_files.sh
. "$(dirname "$0")/expected_files.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The components make install puts in place (installing them one by one leaves the build's
# install_manifest.txt, which make uninstall reads, alone).
for component in Unspecified licences; do
  DESTDIR=$work/dest cmake --install "$build" --prefix /usr/local --component "$component" \
    >/dev/null
done

{
  expected_files
  echo "644 share/doc/osmer/LICENSE"
  echo "644 share/doc/osmer/FONT-LICENSE"
} | sort -k2 >"$work/expected"
listed_files "$work/dest/usr/local" >"$work/installed"
diff -u "$work/expected" "$work/installed" || fail "make install put other files in place"
[[ -z $(find "$work/dest" -type d ! -perm 755) ]] || fail "directories not 755"

if [[ $WINDOW == ON ]]; then
  desktop-file-validate "$work/dest/usr/local/share/applications/osmer-window.desktop" ||
    fail "the desktop entry does not validate"
  for icon in "$work"/dest/usr/local/share/icons/hicolor/*/apps/osmer-window.png; do
    size=$(basename "$(dirname "$(dirname "$icon")")")
    [[ $(file "$icon") == *"PNG image data, ${size/x/ x },"* ]] || fail "$icon is not a ${size} PNG"
  done
fi

# Moved out of DESTDIR, the programs must find nothing they need under the paths they were
# installed with, in the build or source tree, or beside the VGA BIOS image the font came from.
mv "$work/dest/usr/local" "$work/moved"
rm -rf "$work/dest"
expected_bin=$work/expected.bin
"$build/osmer-capture" end "$expected_bin"

# A mount namespace (as root, or as a user where user namespaces are allowed) lays empty
# directories over those trees; without one the programs still run from the moved copy.
userns=()
[[ $(id -u) -eq 0 ]] || userns=(-r)
hidden=no
if unshare "${userns[@]}" --mount true 2>/dev/null; then
  hidden=yes
else
  echo "note: no mount namespace here; running without hiding the build and source trees" >&2
fi
run_hidden() {
  if [[ $hidden == yes ]]; then
    # The build tree first: it may lie inside the source tree, which would hide it.
    # shellcheck disable=SC2016  # expanded by the inner shell
    local hide='for dir in "$1" "$2" "$3"; do mount -t tmpfs none "$dir" || exit 97; done'
    # shellcheck disable=SC2016
    local run='shift 3; cd / && exec env -i PATH=/usr/bin:/bin "$@"'
    unshare "${userns[@]}" --mount sh -c "$hide; $run" sh "$build" "$source" "$fonts" "$@"
  else
    (cd / && exec env -i PATH=/usr/bin:/bin "$@")
  fi
}
if [[ $hidden == yes ]]; then
  for dir in "$build" "$source" "$fonts"; do
    [[ -z $(run_hidden /bin/ls -A "$dir") ]] || fail "$dir is not hidden"
  done
fi

[[ $(run_hidden "$work/moved/bin/osmer-capture" --version) == "osmer-capture $version" ]] ||
  fail "osmer-capture --version"
run_hidden "$work/moved/bin/osmer-capture" end "$work/installed.bin" ||
  fail "the installed osmer-capture did not capture"
cmp "$expected_bin" "$work/installed.bin" || fail "the installed osmer-capture captured otherwise"
if [[ $WINDOW == ON ]]; then
  [[ $(run_hidden "$work/moved/bin/osmer-window" --version) == "osmer-window $version" ]] ||
    fail "osmer-window --version"
fi
# With no terminal, osmer says so in one line and gives status 2: it started and ran.
status=0
run_hidden "$work/moved/bin/osmer" </dev/null >/dev/null 2>"$work/osmer.err" || status=$?
[[ $status -eq 2 && $(wc -l <"$work/osmer.err") -eq 1 ]] ||
  fail "the installed osmer did not start (status $status)"
echo "installed programs run from $work/moved"
