#!/usr/bin/env bash
# The guest Linux that `quorvalin-emu qemu --boot-linux` hands the machine
# to, from Debian packages fetched as .deb files and unpacked, never
# installed on the host (docs/qemu.md):
#   OUT/vmlinuz          the cloud kernel (linux-image-cloud-amd64's): boots fast, has no USB
#   OUT/vmlinuz-usb      the generic kernel (linux-image-amd64's), whose USB host
#                        drivers are modules, for boards with an xHCI controller
#   OUT/initramfs.cpio   busybox-static, INIT as /init, and the generic kernel's
#                        USB host modules under lib/modules/RELEASE/
#   OUT/packages.txt     the packages and versions they came from
# The kernels are fetched once (OUT/packages.txt says they are there); the
# initramfs is rebuilt when INIT is newer.
# Usage: scripts/fetch-linux.sh OUT INIT
set -euo pipefail
out=$1
init=$(realpath "$2")
mkdir -p "$out"
out=$(realpath "$out")
work=$out/.fetch
trap 'rm -rf "$work"' EXIT

# The package a meta-package stands for (its first linux-image dependency).
resolve() {
  local dep
  dep=$(apt-cache depends "$1" 2>/dev/null | awk '$1 == "Depends:" && $2 ~ /^linux-image-/ { print $2; exit }')
  if [[ -z $dep ]]; then
    echo "fetch-linux: apt knows no $1 (run apt-get update)" >&2
    exit 1
  fi
  echo "$dep"
}

# Unpacks package $1 into $work/$1 and records its version.
unpack() {
  local pkg=$1 deb
  mkdir -p "$work/deb"
  (cd "$work/deb" && apt-get download "$pkg" 2>&1 | grep -v '^W: Download is performed unsandboxed' >&2) || true
  deb=$(ls "$work/deb/${pkg}_"*.deb 2>/dev/null | head -n 1)
  if [[ -z $deb ]]; then
    echo "fetch-linux: apt-get download $pkg failed (run apt-get update, or check the network)" >&2
    exit 1
  fi
  dpkg-deb -x "$deb" "$work/$pkg"
  echo "$pkg $(dpkg-deb -f "$deb" Version)" >> "$work/packages.txt"
  rm -f "$deb"
}

usb_modules="drivers/usb/common/usb-common.ko drivers/usb/core/usbcore.ko drivers/usb/host/xhci-hcd.ko drivers/usb/host/xhci-pci.ko"

if [[ ! -f $out/packages.txt || ! -f $out/vmlinuz || ! -f $out/vmlinuz-usb || ! -x $out/busybox ]]; then
  rm -rf "$work" && mkdir -p "$work"
  cloud=$(resolve linux-image-cloud-amd64)
  generic=$(resolve linux-image-amd64)
  echo "fetch-linux: $cloud, $generic, busybox-static"
  unpack "$cloud"
  unpack "$generic"
  unpack busybox-static
  cp "$work/$cloud"/boot/vmlinuz-* "$out/vmlinuz"
  cp "$work/$generic"/boot/vmlinuz-* "$out/vmlinuz-usb"
  release=$(basename "$work/$generic"/lib/modules/*)
  rm -rf "$out/modules" && mkdir -p "$out/modules/$release"
  for m in $usb_modules; do
    cp "$work/$generic/lib/modules/$release/kernel/$m" "$out/modules/$release/"
  done
  cp "$work/busybox-static/bin/busybox" "$out/busybox"
  mv "$work/packages.txt" "$out/packages.txt"
fi

if [[ ! -f $out/initramfs.cpio || $init -nt $out/initramfs.cpio || $0 -nt $out/initramfs.cpio ]]; then
  root=$work/initramfs
  rm -rf "$root" && mkdir -p "$root/bin" "$root/lib" "$root/proc" "$root/sys" "$root/dev"
  cp "$out/busybox" "$root/bin/busybox"
  cp "$init" "$root/init"
  chmod 755 "$root/init"
  cp -r "$out/modules" "$root/lib/modules"
  (cd "$root" && find . | LC_ALL=C sort | "$out/busybox" cpio -o -H newc -R 0:0 2>/dev/null) > "$out/initramfs.cpio.new"
  mv "$out/initramfs.cpio.new" "$out/initramfs.cpio"
fi
