#!/usr/bin/env bash
# What vga= does under GRUB 2, seen by booting: Debian's kernel (as the booted-kernel test
# fetches it) from an ISO made with grub-mkrescue, in QEMU (TCG, -vga std) with SeaBIOS and
# with OVMF (UEFI), loaded with GRUB's linux and linux16 commands and the vga= values users
# write. For each: what GRUB said (its output goes to the serial port too), the console the
# kernel ended with (its size, the driver behind tty1, the framebuffer), and the size after
# setfont osmer-vga8x8. Also a picture of the screen as the kernel leaves it (PPM).
#   grub_vga_modes.sh BUILD_DIR [OUT_DIR]
# ONLY=PATTERN boots only the cases whose name (bios-gfxterm-linux-vga=0x0f01, ...) matches.
# Needs grub-pc-bin, grub-efi-amd64-bin, xorriso, mtools, ovmf, qemu-system-x86, kbd,
# busybox-static and cpio (scripts/deps.sh installs them). Takes a few minutes.
set -euo pipefail
trap '' PIPE  # a machine that has ended closes its monitor: writing to it then just fails
build=$(cd "${1:?usage: grub_vga_modes.sh BUILD_DIR [OUT_DIR]}" && pwd)
out=${2:-$build/grub-vga-modes}
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "grub_vga_modes: $*" >&2; exit 1; }
command -v qemu-system-x86_64 >/dev/null || fail "qemu-system-x86_64 is missing (qemu-system-x86)"
ovmf=/usr/share/OVMF/OVMF_CODE_4M.fd
[[ -f $ovmf ]] || fail "$ovmf is missing (the ovmf package)"

mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
kernel=$("$here/make_boot_files.sh" "$build/linux-console-cache" "$build/osmer" \
  "$build/console/vga/osmer-vga8x8.psf.gz" "$work/initramfs.cpio")

# A second archive the kernel unpacks over the first: a first process that says what the
# console is and powers the machine off.
mkdir -p "$work/extra"
cat >"$work/extra/explore" <<'SCRIPT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
say() { echo "explore: $*" >/dev/ttyS0; }
say "tty1 $(stty size </dev/tty1)"
for console in /sys/class/vtconsole/vtcon*; do
  say "vtconsole $(cat "$console/name") bound $(cat "$console/bind")"
done
if [ -e /sys/class/graphics/fb0 ]; then
  say "fb0 $(cat /sys/class/graphics/fb0/name) $(cat /sys/class/graphics/fb0/virtual_size) $(cat /sys/class/graphics/fb0/bits_per_pixel) bpp"
else
  say "fb0 none"
fi
setfont -C /dev/tty1 osmer-vga8x8
say "setfont $? tty1 $(stty size </dev/tty1)"
say done
sleep 100000
SCRIPT
chmod 755 "$work/extra/explore"
(cd "$work/extra" && echo explore | cpio -o -H newc --quiet) >>"$work/initramfs.cpio"

# boot FIRMWARE TERMINAL COMMAND [VGA]: one ISO (make_grub_iso.sh) whose only entry loads the
# kernel with COMMAND (linux or linux16) and VGA on its command line. FIRMWARE is bios
# (SeaBIOS) or uefi (OVMF); TERMINAL is GRUB's: gfxterm as Debian's grub-mkconfig writes it by
# default, or console (GRUB_TERMINAL=console).
boot() {
  local firmware=$1 terminal=$2 command=$3 vga=${4:-}
  local name=$firmware-$terminal-$command${vga:+-$vga}
  [[ $name == ${ONLY:-*} ]] || return 0
  local iso=$work/$name.iso log=$out/$name.log
  "$here/make_grub_iso.sh" "$kernel" "$work/initramfs.cpio" "$terminal" "$command" \
    "$vga console=ttyS0 loglevel=3 consoleblank=0 no_timer_check rdinit=/explore panic=-1" "$iso"
  local firmware_args=()
  if [[ $firmware == uefi ]]; then
    cp /usr/share/OVMF/OVMF_VARS_4M.fd "$work/vars.fd"
    firmware_args=(-drive "if=pflash,format=raw,readonly=on,file=$ovmf"
      -drive "if=pflash,format=raw,file=$work/vars.fd")
  fi
  rm -f "$log" "$out/$name.ppm" "$work/monitor.in" "$work/monitor.out"
  mkfifo "$work/monitor.in" "$work/monitor.out"
  local started=$SECONDS
  qemu-system-x86_64 -machine pc -accel tcg -m 512 -smp 1 -nodefaults -vga std -display none \
    -no-reboot "${firmware_args[@]}" -cdrom "$iso" -serial "file:$log" \
    -monitor "pipe:$work/monitor" &
  local qemu=$!
  cat "$work/monitor.out" >/dev/null &
  local reader=$!
  exec 3>"$work/monitor.in"
  # Until the first process is done, GRUB reports an error, or 90 s pass (the kernel's
  # vga=ask menu waits 30 s for a key).
  local ended=""
  while ((SECONDS - started < 90)) && ! grep -aqE 'explore: done|error:' "$log" 2>/dev/null; do
    kill -0 "$qemu" 2>/dev/null || { ended=" (the machine reset: QEMU ended, -no-reboot)"; break; }
    sleep 0.5
  done
  sleep 1
  if [[ -z $ended ]]; then
    echo "screendump $out/$name.ppm" >&3
    sleep 1
    echo quit >&3
  fi
  exec 3>&-
  wait "$qemu" 2>/dev/null || true
  kill "$reader" 2>/dev/null || true
  local seconds=$((SECONDS - started)) screen
  screen=$(head -c 20 "$out/$name.ppm" 2>/dev/null | sed -n 2p | tr ' ' x) || true
  echo "== $firmware, GRUB's $terminal, $command ${vga:-(no vga=)}: ${seconds} s, the screen ${screen:-not read}$ended"
  # GRUB's lines and the first process's, without the terminal's escapes.
  sed 's/\x1b\[[0-9;?]*[A-Za-z]//g; s/\r//g' "$log" |
    grep -aE "error|VGA|vga=|explore:|Legacy|isn't|gfxpayload" | sed 's/^/   /' || true
}

for terminal in console gfxterm; do
  for vga in "" vga=0x0f01 vga=ask vga=0x312; do
    for command in linux linux16; do boot bios "$terminal" "$command" $vga; done
  done
done
for terminal in gfxterm console; do
  for vga in "" vga=0x0f01 vga=0x312; do boot uefi "$terminal" linux $vga; done
done
boot uefi gfxterm linux16 vga=0x0f01
