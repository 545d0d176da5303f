#!/usr/bin/env bash
# The files that boot osmer on a Linux console in QEMU: Debian's kernel, unpacked from the
# package that linux-image-amd64 depends on (downloaded with apt-get, never installed here),
# and an initramfs of busybox-static, osmer with the libraries it links, the linux terminfo
# entry, osmer's console font where the package installs it with kbd's setfont to load it,
# and the two scripts beside this one.
#   make_boot_files.sh CACHE OSMER CONSOLE_FONT INITRAMFS
# CACHE keeps the kernel between runs (the package is some 70 MB; only the kernel is kept).
# Prints the kernel's path.
set -euo pipefail
cache=$1 osmer=$2 font=$3 initramfs=$4
here=$(cd "$(dirname "$0")" && pwd)

fail() { echo "make_boot_files: $*" >&2; exit 1; }
for tool in apt-cache apt-get dpkg-deb cpio ldd; do
  command -v "$tool" >/dev/null || fail "$tool is missing"
done
busybox=/bin/busybox
[[ -x $busybox ]] && ! ldd "$busybox" >/dev/null 2>&1 ||
  fail "$busybox is not the static busybox (scripts/deps.sh installs busybox-static)"
# kbd's setfont, which loads PSF2 fonts with their Unicode table (busybox's loadfont reads
# only standard input and no compressed font).
setfont=$(command -v setfont) || fail "setfont is missing (scripts/deps.sh installs kbd)"
[[ -s $font ]] || fail "the console font $font is missing"

# The kernel: the version linux-image-amd64 names now, else the last one kept.
download_kernel() {
  local package version deb
  package=$(apt-cache depends linux-image-amd64 2>/dev/null |
    awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { print $2; exit }')
  [[ -n $package ]] || {
    echo "make_boot_files: apt-cache knows no linux-image-amd64 (apt-get update fetches the lists)" >&2
    return 1
  }
  version=$(apt-cache show --no-all-versions "$package" | awk '$1 == "Version:" { print $2; exit }')
  kernel=$cache/vmlinuz-$package-$version
  [[ -s $kernel ]] && return 0
  (cd "$download" && apt-get download -qq "$package" 2>&1 |
    grep -v 'Download is performed unsandboxed' >&2) || true
  deb=$(find "$download" -name "${package}_*.deb" | head -n 1)
  [[ -n $deb ]] || { echo "make_boot_files: apt-get download $package failed" >&2; return 1; }
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$download" --wildcards './boot/vmlinuz-*'
  mv "$(find "$download/boot" -name 'vmlinuz-*' | head -n 1)" "$kernel.part"
  mv "$kernel.part" "$kernel"
}

mkdir -p "$cache"
download=$(mktemp -d "$cache/download.XXXXXX")
root=$(mktemp -d)
trap 'rm -rf "$download" "$root"' EXIT
kernel=
if ! download_kernel; then
  kernel=$(find "$cache" -maxdepth 1 -name 'vmlinuz-*' ! -name '*.part' | sort | tail -n 1)
  [[ -n $kernel ]] || fail "no kernel downloaded and none kept in $cache"
  echo "make_boot_files: using the kernel kept before, $kernel" >&2
fi

# The initramfs.
mkdir -p "$root"/{bin,dev,proc,sys,tmp}
cp "$busybox" "$root/bin/busybox"
cp "$osmer" "$root/bin/osmer"
mkdir -p "$root/usr/bin" "$root/usr/share/consolefonts"
cp "$setfont" "$root/usr/bin/setfont"
cp "$font" "$root/usr/share/consolefonts/"
# setfont runs gzip -d -c for the .gz, through sh: busybox's.
{ ldd "$osmer"; ldd "$setfont"; } | grep -o '/[^ ]*' | sort -u | while read -r library; do
  mkdir -p "$root$(dirname "$library")"
  cp -L "$library" "$root$library"
done
entry=
for dir in /etc/terminfo /lib/terminfo /usr/share/terminfo; do
  [[ -f $dir/l/linux ]] && { entry=$dir/l/linux; break; }
done
[[ -n $entry ]] || fail "the linux terminfo entry is missing (ncurses-base)"
mkdir -p "$root/usr/share/terminfo/l"
cp "$entry" "$root/usr/share/terminfo/l/linux"
install -m 755 "$here/init" "$root/init"
install -m 755 "$here/show" "$root/show"
(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) >"$initramfs"
echo "$kernel"
