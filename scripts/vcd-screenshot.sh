#!/usr/bin/env bash
# Runs the sample board with an injected InstallAcpiTable failure (an
# assertion report, the 0xD2 signal and a breakpoint), writes the VCD and
# takes a screenshot of it in GTKWave under Xvfb: docs/vcd-gtkwave.png.
# Usage: scripts/vcd-screenshot.sh [OUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-docs/vcd-gtkwave.png}"
work="$(mktemp -d)"
cat > "$work/assert.toml" <<TOML
image = "\${build}/Quorvalin.efi"
volumes = ["\${build}/Boards/sample.fv"]
[[fail]]
service = "InstallAcpiTable"
status = "EFI_DEVICE_ERROR"
[board]
cmos_print_level = 0x80000042
TOML
build/quorvalin-emu run --scenario "$work/assert.toml" --vcd "$work/run.vcd" >/dev/null
bits() { for b in 7 6 5 4 3 2 1 0; do printf ' board.%s[%d]' "$1" "$b"; done; }
cat > "$work/view.gtkw" <<GTKW
[size] 1400 420
@28
board.uart_0x3F8_tx
board.uart_0x2F8_tx
@22
#{board.port_CB0[7:0]}$(bits port_CB0)
#{board.port_E8[7:0]}$(bits port_E8)
@28
board.breakpoint
GTKW
# 200 us around the assertion: the report's last frames, the signal, the breakpoint.
cat > "$work/zoom.tcl" <<TCL
gtkwave::setZoomRangeTimes 10900000000 11100000000
gtkwave::setWindowStartTime 10900000000
TCL
display=":$((100 + RANDOM % 100))"
Xvfb "$display" -screen 0 1400x420x24 >/dev/null 2>&1 & xvfb=$!
sleep 1
DISPLAY="$display" gtkwave -a "$work/view.gtkw" "$work/run.vcd" -S "$work/zoom.tcl" >/dev/null 2>&1 & viewer=$!
sleep 4
DISPLAY="$display" import -window root "$out"
kill "$viewer" "$xvfb"
rm -rf "$work"
echo "$out"
