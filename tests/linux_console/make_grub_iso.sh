#!/usr/bin/env bash
# A bootable ISO (grub-mkrescue: SeaBIOS and UEFI alike) whose GRUB 2 boots the kernel and
# initramfs at once, with a grub.cfg shaped as Debian's grub-mkconfig writes it by default:
# GRUB's terminal gfxterm (a font loaded, gfxmode=auto, the video drivers), or console as with
# GRUB_TERMINAL=console; the entry loads the video drivers and sets no gfxpayload. GRUB's own
# lines go to the serial port too.
#   make_grub_iso.sh KERNEL INITRAMFS TERMINAL COMMAND KERNEL_COMMAND_LINE ISO
# TERMINAL: gfxterm or console; COMMAND: linux or linux16. Exits with 77 when a tool it needs
# is not installed.
set -euo pipefail
kernel=$1 initramfs=$2 terminal=$3 command=$4 command_line=$5 iso=$6
fail() { echo "make_grub_iso: $*" >&2; exit 1; }
missing() { echo "$*" >&2; exit 77; }
command -v grub-mkrescue >/dev/null ||
  missing "grub-mkrescue is not installed (scripts/deps.sh installs grub-common)"
for platform in i386-pc x86_64-efi; do
  [[ -d /usr/lib/grub/$platform ]] ||
    missing "GRUB's $platform modules are not installed (scripts/deps.sh installs grub-pc-bin and grub-efi-amd64-bin)"
done
for tool in xorriso mformat; do
  command -v "$tool" >/dev/null ||
    missing "$tool is not installed (scripts/deps.sh installs xorriso and mtools)"
done
case $terminal in gfxterm | console) ;; *) fail "no such GRUB terminal: $terminal" ;; esac
case $command in linux) initrd=initrd ;; linux16) initrd=initrd16 ;; *) fail "no such command: $command" ;; esac

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/boot/grub"
cp "$kernel" "$tree/vmlinuz"
cp "$initramfs" "$tree/initramfs.cpio"
{
  echo 'function load_video { insmod all_video; }'
  echo 'serial --unit=0 --speed=115200'
  if [[ $terminal == gfxterm ]]; then
    echo 'if loadfont unicode; then set gfxmode=auto; load_video; insmod gfxterm; fi'
  fi
  echo "terminal_output $terminal serial"
  echo 'set timeout=0'
  echo 'menuentry "osmer" {'
  echo '  load_video'
  echo '  insmod gzio'
  echo "  echo \"grub: $command /vmlinuz $command_line\""
  echo "  $command /vmlinuz $command_line"
  echo "  $initrd /initramfs.cpio"
  echo '}'
} >"$tree/boot/grub/grub.cfg"
grub-mkrescue -o "$iso" "$tree" >"$tree.log" 2>&1 || { cat "$tree.log" >&2; rm -f "$tree.log"; fail "grub-mkrescue failed"; }
rm -f "$tree.log"
