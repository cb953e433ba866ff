#!/usr/bin/env bash
# Real window under Xvfb: process start to the first rows of a folder compare painted, seen by sampling the first
# row's name cell on the screen, for two trees of 100,000 files (100 folders of 1,000, 1% changed) and for two
# trees of 3 files (the start-up part), with `diff -rq` on the big trees in the same run.
# Usage: bench/folder_view_window.sh [build-dir]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
build=${1:-$root/build}
for tool in Xvfb dbus-run-session import python3 diff; do command -v "$tool" >/dev/null || { echo "folder_view_window: $tool is missing"; exit 0; }; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work" <<'PY'
import os, sys
d = sys.argv[1]
for side in 'LR':
    for f in range(100):
        p = f'{d}/big-{side}/folder-{f:03d}'
        os.makedirs(p)
        for i in range(1000):
            body = f'file {f}/{i}: ' + 'x' * 40 + '\n'
            if side == 'R' and i % 100 == 7:
                body = body.replace('x', 'y', 1)
            open(f'{p}/file-{i:04d}.txt', 'w').write(body)
    os.makedirs(f'{d}/small-{side}/folder-000')
    for i in range(3):
        open(f'{d}/small-{side}/folder-000/file-{i}.txt', 'w').write('same\n' if i or side == 'L' else 'other\n')
PY
measure() {
  local home; home=$(mktemp -d "$work/home.XXXX"); mkdir -m 700 "$home/run"
  # A workspace that has seen the privacy notice: the table then starts at the same height every run.
  mkdir -p "$home/data/paravonix"; printf '{"preferences":{"desktopPrivacyAck":true}}' > "$home/data/paravonix/sessions.json"
  local xvfb_pid xvfb_display; xvfb_start "$work"
  local xpid=$xvfb_pid disp=$xvfb_display
  local t0; t0=$(date +%s%N)
  env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" \
    LANG=C.UTF-8 NO_AT_BRIDGE=1 DISPLAY="$disp" setsid dbus-run-session -- "$build/bin/paravonix" "$1" "$2" >/dev/null 2>&1 & local apid=$!
  # The table's top-left corner (header and first rows); the empty state before it is drawn lower down.
  local seen; seen=$(painted_ms "$disp" 100x50+40+280 "$t0")
  [[ -n "${SHOT:-}" ]] && DISPLAY="$disp" import -window root "$SHOT" 2>/dev/null
  kill -TERM -- "-$apid" 2>/dev/null; sleep 0.3; kill "$xpid" 2>/dev/null; wait 2>/dev/null
  echo "${seen:-not seen}"
}
diff -rq "$work/big-L" "$work/big-R" >/dev/null
t0=$(date +%s%N); diff -rq "$work/big-L" "$work/big-R" >/dev/null; peer=$(( ($(date +%s%N) - t0) / 1000000 ))
measure "$work/small-L" "$work/small-R" >/dev/null  # warms the program's and the libraries' pages
small=$(measure "$work/small-L" "$work/small-R")
big=$(measure "$work/big-L" "$work/big-R")
echo "real window: start to first rows painted: 3-file trees ${small} ms, 100,000-file trees ${big} ms; diff -rq on the big trees ${peer} ms"
if [[ "$small" =~ ^[0-9]+$ && "$big" =~ ^[0-9]+$ ]]; then
  echo "real window: the compare's own part (big minus small) $(( big - small )) ms, $(awk -v a=$((big - small)) -v b="$peer" 'BEGIN{printf "%.2f", a / b}')x of diff -rq (target <= 1.0x)"
fi
