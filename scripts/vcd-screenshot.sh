#!/usr/bin/env bash
# Runs the sample board with an injected InstallAcpiTable failure (an
# assertion report, the 0xD2 signal and a breakpoint), writes the VCD and
# takes a screenshot of it in GTKWave under Xvfb, zoomed to the assertion
# as the VCD has it: from 150 us before the breakpoint's edge to 50 us after.
# Then checks that the picture is not blank: GTKWave drew the traces.
# Usage: scripts/vcd-screenshot.sh [--build-dir DIR] [OUT.png]
#   --build-dir  the build tree whose quorvalin-emu runs (default build)
#   OUT.png      default docs/vcd-gtkwave.png, the README's picture
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
if [[ ${1:-} == --build-dir ]]; then build=$2; shift 2; fi
out="${1:-docs/vcd-gtkwave.png}"
for tool in gtkwave Xvfb import convert; do
  command -v "$tool" >/dev/null || { echo "vcd-screenshot.sh: $tool not found (scripts/install-deps.sh installs it)" >&2; exit 2; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/quorvalin-emu" run --scenario Tests/Gdb/install-fails.toml --vcd "$work/run.vcd" >"$work/run.txt"

# The breakpoint wire's first edge after time 0, in picoseconds.
edge=$(awk '
  $1 == "$var" && $5 == "breakpoint" { id = $4 }
  /^#/ { now = substr($0, 2) }
  id != "" && now > 0 && ($0 == "0" id || $0 == "1" id) { print now; exit }' "$work/run.vcd")
[[ -n $edge ]] || { echo "vcd-screenshot.sh: no breakpoint in the run's VCD" >&2; exit 1; }
from=$((edge - 150000000)) to=$((edge + 50000000))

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
cat > "$work/zoom.tcl" <<TCL
gtkwave::setZoomRangeTimes $from $to
gtkwave::setWindowStartTime $from
TCL
display=":$((100 + RANDOM % 100))"
Xvfb "$display" -screen 0 1400x420x24 >/dev/null 2>&1 & xvfb=$!
sleep 1
DISPLAY="$display" gtkwave -a "$work/view.gtkw" "$work/run.vcd" -S "$work/zoom.tcl" >/dev/null 2>&1 & viewer=$!
sleep 4
DISPLAY="$display" import -window root -define png:exclude-chunks=date,time "$out"
kill "$viewer" "$xvfb"

# The waves pane (right of the signal names, below the time ruler) holds
# the traces, drawn in green on black: without them it is all black.
green=$(convert "$out" -crop 960x110+425+130 +repage -fuzz 25% -fill white -opaque 'rgb(0,255,0)' \
        -fill black +opaque white -format '%[fx:int(10000*mean)]' info:)
if ((green < 100)); then
  echo "vcd-screenshot.sh: $out looks blank (the waves pane is $green/10000 trace)" >&2
  exit 1
fi
echo "$out: $((from / 1000000)) to $((to / 1000000)) us, waves pane $green/10000 trace"
