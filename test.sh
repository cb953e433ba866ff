#!/usr/bin/env bash
# Set-up, build, then every test suite; ends with one "N passed, N failed" line.
set -uo pipefail
# No step may wait on a terminal: CI gives none, and a session's may be anything.
exec </dev/null
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${PARAVONIX_BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh" || { echo "0 passed, 1 failed"; exit 1; }
# A program a suite needs and the machine lacks fails here in one line, not as a test failure later.
"$root/scripts/install-deps.sh" --check || { echo "0 passed, 1 failed"; exit 1; }
cmake -S "$root" -B "$build" -G Ninja >/dev/null || { echo "0 passed, 1 failed"; exit 1; }
cmake --build "$build" || { echo "0 passed, 1 failed"; exit 1; }

passed=0; failed=0
count() { # reads "P F" from a suite's summary
  passed=$((passed + $1)); failed=$((failed + $2))
}

# Native suites (CTest over GoogleTest).
ctest_log="$build/ctest.log"
(cd "$build" && ctest -j"$(nproc)" --output-on-failure --timeout 600) 2>&1 | tee "$ctest_log"
line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$ctest_log" | tail -1)
if [[ -n "$line" ]]; then
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/' <<<"$line")
  if (( bad > 0 && bad <= 5 )); then
    # A few failures get one more run each, alone: one that passes then is named as flaky, not hidden.
    first=$(grep -E '^[[:space:]]+[0-9]+ - ' "$ctest_log" | grep -v '(Skipped)$' | sed -E 's/^[[:space:]]+[0-9]+ - ([^ ]+).*/\1/')
    (cd "$build" && ctest --rerun-failed --output-on-failure --timeout 600) 2>&1 | tee "$build/ctest-rerun.log"
    again=$(grep -E '[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$build/ctest-rerun.log" | tail -1)
    if [[ -n "$again" ]]; then
      bad=$(sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/' <<<"$again")
      for t in $first; do
        grep -qE "^[[:space:]]+[0-9]+ - $t " "$build/ctest-rerun.log" || echo "flaky (passed on its second run): $t"
      done
    fi
  fi
  count $((total - bad)) "$bad"
else
  count 0 1
fi

# Interface and peer suites join here as they arrive.
for suite in "$root"/scripts/test-suites/*.sh; do
  [[ -e "$suite" ]] || continue
  out="$build/$(basename "$suite" .sh).log"
  timeout -k 30 2400 bash "$suite" "$build" 2>&1 | tee "$out"
  rc=${PIPESTATUS[0]}
  summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$out" | tail -1)
  if [[ -n "$summary" ]]; then
    p=$(sed -E 's/^([0-9]+) passed.*/\1/' <<<"$summary"); f=$(sed -E 's/^[0-9]+ passed, ([0-9]+) failed.*/\1/' <<<"$summary")
    count "$p" "$f"
    [[ $rc -eq 0 || $f -gt 0 ]] || count 0 1
  else
    [[ $rc -eq 0 ]] && count 1 0 || count 0 1
  fi
done

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
