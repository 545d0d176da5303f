#!/usr/bin/env bash
# How the usual console font comes back after osmer's, and how console-setup can keep osmer's,
# seen by booting: Debian's kernel (as the booted-kernel test fetches it) in QEMU in 80x25 VGA
# text, with Debian's console-setup and console-setup-linux unpacked into the initramfs
# (apt-get download, never installed here) and /etc/default/console-setup as Debian's installer
# writes it for a UTF-8 locale. The first process runs setfont osmer-vga8x8, setfont with no
# argument, setupcon -f and setupcon, then FONT= in /etc/default/console-setup (by name and
# by path) with setupcon -f, and says the console's size after each.
#   console_setup_fonts.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: console_setup_fonts.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
kernel=$("$here/make_boot_files.sh" "$build/linux-console-cache" "$build/osmer" \
  "$build/console/vga/osmer-vga8x8.psf.gz" "$work/initramfs.cpio")

(cd "$work" && apt-get download -qq console-setup console-setup-linux 2>&1 |
  grep -v 'Download is performed unsandboxed' >&2) || true
extra=$work/extra
for deb in "$work"/console-setup*.deb; do dpkg-deb -x "$deb" "$work/unpacked"; done
mkdir -p "$extra/bin" "$extra/usr/share" "$extra/etc/default"
cp "$work/unpacked/bin/setupcon" "$extra/bin/setupcon"
cp -r "$work/unpacked/usr/share/consolefonts" "$extra/usr/share/"
cat >"$extra/etc/default/console-setup" <<'CONFIG'
ACTIVE_CONSOLES="/dev/tty[1-6]"
CHARMAP="UTF-8"
CODESET="guess"
FONTFACE="Fixed"
FONTSIZE="8x16"
VIDEOMODE=
CONFIG
cat >"$extra/explore" <<'SCRIPT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
say() { echo "explore: $*" >/dev/ttyS0; }
exec </dev/tty1 >/dev/tty1 2>/dev/ttyS0
say "booted: $(stty size)"
setfont osmer-vga8x8
say "setfont osmer-vga8x8: status $?, $(stty size)"
setfont
say "setfont with no argument: status $?, $(stty size)"
setupcon -f -v 2>&1 | grep executing >/dev/ttyS0
say "setupcon -f: $(stty size)"
setfont osmer-vga8x8
setupcon 2>/dev/null
say "setfont osmer-vga8x8, then setupcon: $(stty size)"
echo 'FONT="osmer-vga8x8.psf.gz"' >>/etc/default/console-setup
setupcon -f
say "FONT=\"osmer-vga8x8.psf.gz\" in /etc/default/console-setup, setupcon -f: $(stty size)"
sed -i 's|^FONT=.*|FONT="/usr/share/consolefonts/osmer-vga8x8.psf.gz"|' /etc/default/console-setup
setupcon -f
say "FONT=\"/usr/share/consolefonts/osmer-vga8x8.psf.gz\", setupcon -f: $(stty size)"
say done
sleep 100000
SCRIPT
chmod 755 "$extra/explore" "$extra/bin/setupcon"
(cd "$extra" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) >>"$work/initramfs.cpio"

log=$work/serial.log
qemu-system-x86_64 -machine pc -accel tcg -m 512 -smp 1 -nodefaults -vga std -display none \
  -no-reboot -kernel "$kernel" -initrd "$work/initramfs.cpio" \
  -append "console=ttyS0 loglevel=3 consoleblank=0 no_timer_check rdinit=/explore panic=-1" \
  -serial "file:$log" &
qemu=$!
started=$SECONDS
while ((SECONDS - started < 120)) && ! grep -aq 'explore: done' "$log" 2>/dev/null; do sleep 0.5; done
kill "$qemu" 2>/dev/null || true
wait "$qemu" 2>/dev/null || true
sed 's/\r//g' "$log" | grep -aE 'explore:|executing|setfont:' | grep -v 'explore: done'
