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
# A failed run gets one more, with a fresh window; its first result stays in the log as flaky.
first="$(mktemp)"
check | tee "$first"
rc=${PIPESTATUS[0]}
if [[ $rc -ne 0 ]]; then
  echo "flaky? the window check failed once ($(grep -E '^[0-9]+ passed' "$first" | tail -1)); running it again"
  rm -f "$first"
  check
  exit $?
fi
rm -f "$first"
