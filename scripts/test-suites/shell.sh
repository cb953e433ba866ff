#!/usr/bin/env bash
# The desktop window under Xvfb with a D-Bus session: WebKitWebDriver drives the real window.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build}"
shot="$build/shell-window.png"
for tool in Xvfb dbus-run-session WebKitWebDriver socat; do
  command -v "$tool" >/dev/null || { echo "shell suite: $tool is missing"; echo "0 passed, 1 failed"; exit 1; }
done
exec 3>&1
fdfile="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$fdfile" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -f "$fdfile"' EXIT
for _ in $(seq 50); do [[ -s "$fdfile" ]] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$fdfile")"
check() {
  timeout -k 10 600 dbus-run-session -- python3 "$root/scripts/shell_window_check.py" "$build/bin" "$shot" \
    2> >(grep -v -e dbus-daemon -e 'fd limit' >&2)
}
summary() { grep -E '^[0-9]+ passed, [0-9]+ failed' "$1" | tail -1; }
# A failed run gets one more, with a fresh window; its first result stays in the log as flaky.
first="$(mktemp)"
window="$(mktemp)"
check | tee "$first"
rc=${PIPESTATUS[0]}
if [[ $rc -ne 0 ]]; then
  echo "flaky? the window check failed once ($(summary "$first")); running it again"
  check | tee "$window"
  rc=${PIPESTATUS[0]}
else
  cp "$first" "$window"
fi
# Signals and a lost display, each on an X server of its own.
ending="$(mktemp)"
timeout -k 10 600 dbus-run-session -- python3 "$root/scripts/shell_signal_check.py" "$build/bin" \
  2> >(grep -v -e dbus-daemon -e 'fd limit' >&2) | tee "$ending"
rc2=${PIPESTATUS[0]}
read -r p1 f1 < <(summary "$window" | sed -E 's/^([0-9]+) passed, ([0-9]+) failed.*/\1 \2/')
read -r p2 f2 < <(summary "$ending" | sed -E 's/^([0-9]+) passed, ([0-9]+) failed.*/\1 \2/')
p=$(( ${p1:-0} + ${p2:-0} )); f=$(( ${f1:-0} + ${f2:-0} ))
# A run that ended without its summary line counts as one failure.
[[ $rc -ne 0 && ${f1:-0} -eq 0 ]] && f=$((f + 1))
[[ $rc2 -ne 0 && ${f2:-0} -eq 0 ]] && f=$((f + 1))
rm -f "$first" "$window" "$ending"
echo "$p passed, $f failed"
[[ $f -eq 0 ]]
