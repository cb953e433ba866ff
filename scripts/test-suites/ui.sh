#!/usr/bin/env bash
# Interface suite: type check, Vitest, then the browser scenarios against a fresh build.
# Ends with one "N passed, N failed" line summing the three.
set -uo pipefail
ui="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../ui" && pwd)"
cd "$ui" || { echo "0 passed, 1 failed"; exit 1; }
[[ -d node_modules ]] || npm ci --no-audit --no-fund || { echo "0 passed, 1 failed"; exit 1; }

passed=0; failed=0

if timeout -k 30 600 npm run --silent typecheck; then passed=$((passed + 1)); else failed=$((failed + 1)); fi

# The in-page reader suites compare with this build's paravonix-invoke (default: ../build).
[[ -n "${1:-}" ]] && export PARAVONIX_BUILD_DIR="$1"
vitest_out=$(NO_COLOR=1 FORCE_COLOR=0 timeout -k 30 900 npx vitest run --reporter=default 2>&1); vitest_rc=$?
echo "$vitest_out"
line=$(grep -E '^\s*Tests\s' <<<"$vitest_out" | tail -1)
vp=$(grep -oE '[0-9]+ passed' <<<"$line" | grep -oE '[0-9]+' || true)
vf=$(grep -oE '[0-9]+ failed' <<<"$line" | grep -oE '[0-9]+' || true)
passed=$((passed + ${vp:-0})); failed=$((failed + ${vf:-0}))
[[ $vitest_rc -eq 0 || ${vf:-0} -gt 0 ]] || failed=$((failed + 1))

# With the build folder given (./test.sh passes it), the scenarios also run against the real program.
build="${1:-}"
if [[ -n "$build" && -x "$build/bin/paravonix" ]]; then export PARAVONIX_NATIVE_BIN="$build/bin/paravonix"; fi

if timeout -k 30 600 npm run --silent build >/dev/null; then
  # Streamed, so that a log shows how far the scenarios got; the runner bounds each case, timeout the whole.
  e2e_log=$(mktemp)
  timeout -k 30 1800 node e2e/run.mjs 2>&1 | tee "$e2e_log"; e2e_rc=${PIPESTATUS[0]}
  summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$e2e_log" | tail -1)
  rm -f "$e2e_log"
  if [[ -n "$summary" ]]; then
    ep=$(sed -E 's/^([0-9]+) passed.*/\1/' <<<"$summary"); ef=$(sed -E 's/^[0-9]+ passed, ([0-9]+) failed.*/\1/' <<<"$summary")
    passed=$((passed + ep)); failed=$((failed + ef))
    [[ $e2e_rc -eq 0 || $ef -gt 0 ]] || failed=$((failed + 1))
  else
    failed=$((failed + 1))
  fi
else
  echo "ui build failed"; failed=$((failed + 1))
fi

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
