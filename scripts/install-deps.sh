#!/usr/bin/env bash
# Installs the Debian packages the build, the emulator and the tests need,
# skipping those already present.
set -euo pipefail

PACKAGES=(
  cmake ninja-build pkg-config g++ binutils
  clang lld libclang-rt-14-dev clang-tidy clang-format
  libgtest-dev libgmock-dev
  libunicorn-dev libcapstone-dev libtomlplusplus-dev nlohmann-json3-dev libcli11-dev libfmt-dev
  acpica-tools uefitool-cli python3-pefile qemu-system-x86 gdb
  libfuzzer-14-dev
  llvm-14-dev sigrok-cli lcov zlib1g-dev libmimalloc-dev
  gtkwave xvfb x11-apps imagemagick
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=()
  if [[ $(id -u) -ne 0 ]]; then SUDO=(sudo); fi
  "${SUDO[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
