#!/usr/bin/env bash
# Real window under Xvfb: process start to the first rows of a 100,000-line pair (1% changed) painted, seen by
# sampling the first line-number cell of the screen; a small pair gives the start-up part for comparison.
# Usage: bench/text_view_window.sh [build-dir]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
build=${1:-$root/build}
for tool in Xvfb dbus-run-session import python3; do command -v "$tool" >/dev/null || { echo "text_view_window: $tool is missing"; exit 0; }; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work" <<'PY'
import sys
d = sys.argv[1]
a = [f'line {i+1}: const value_{i} = compute({i}, "text");' for i in range(100000)]
b = [l.replace('compute', 'recompute') if i % 100 == 37 else l for i, l in enumerate(a)]
open(f'{d}/big-left.txt', 'w').write('\n'.join(a) + '\n'); open(f'{d}/big-right.txt', 'w').write('\n'.join(b) + '\n')
open(f'{d}/small-left.txt', 'w').write('a\nb\nc\n'); open(f'{d}/small-right.txt', 'w').write('a\nB\nc\n')
PY
measure() {
  local home; home=$(mktemp -d "$work/home.XXXX"); mkdir -m 700 "$home/run"
  local xvfb_pid xvfb_display; xvfb_start "$work"
  local xpid=$xvfb_pid disp=$xvfb_display
  local t0; t0=$(date +%s%N)
  env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" \
    LANG=C.UTF-8 NO_AT_BRIDGE=1 DISPLAY="$disp" dbus-run-session -- "$build/bin/paravonix" "$1" "$2" >/dev/null 2>&1 & local apid=$!
  # The gutter of the first row: dark digits once rows are painted.
  local seen; seen=$(painted_ms "$disp" 30x14+14+174 "$t0")
  kill "$apid" 2>/dev/null; sleep 0.3; pkill -P "$apid" 2>/dev/null; kill "$xpid" 2>/dev/null; wait 2>/dev/null
  echo "${seen:-not seen}"
}
small=$(measure "$work/small-left.txt" "$work/small-right.txt")
big=$(measure "$work/big-left.txt" "$work/big-right.txt")
echo "real window: start to first rows painted: 3-line pair ${small} ms, 100,000-line pair ${big} ms"
# A running window handed the pair by a second start (the instance protocol), to its first rows in the page.
if command -v WebKitWebDriver >/dev/null; then
  xvfb_start "$work"; xpid=$xvfb_pid
  DISPLAY="$xvfb_display" dbus-run-session -- python3 "$root/bench/window_handoff.py" "$build/bin" "$work" 2> >(grep -v -e dbus-daemon -e 'fd limit' -e SpiRegistry >&2) | grep -v SpiRegistry
  kill "$xpid" 2>/dev/null; wait "$xpid" 2>/dev/null
fi
