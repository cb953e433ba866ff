#!/usr/bin/env bash
# Smoke run of every fuzz target: each runs its committed corpus, then fuzzes for a few seconds. Catches a crash
# on the seeds; the long campaign is scripts/fuzz.sh.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
per_target="${PARAVONIX_FUZZ_SMOKE_SECONDS:-3}"
build="$("$root/scripts/fuzz_build.sh")" || { echo "fuzz suite: the fuzz build failed"; echo "0 passed, 1 failed"; exit 1; }
logs="$build/smoke"
rm -rf "$logs"
mkdir -p "$logs"

smoke_one() {
  local name="$1" seconds="$2" build="$3" root="$4" logs="$5"
  local work="$logs/corpus-$name"
  mkdir -p "$work"
  if "$build/fuzz/$name" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 \
      -artifact_prefix="$logs/$name-" "$work" "$root/fuzz/corpus/$name" >"$logs/$name.log" 2>&1; then
    echo "PASS $name"
  else
    echo "FAIL $name (log: $logs/$name.log)"
    tail -30 "$logs/$name.log"
  fi
}
export -f smoke_one

targets=()
for src in "$root"/fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
printf '%s\n' "${targets[@]}" |
  xargs -P 4 -I{} bash -c 'smoke_one "$@"' _ {} "$per_target" "$build" "$root" "$logs" | tee "$logs/summary.txt"
passed=$(grep -c '^PASS ' "$logs/summary.txt")
failed=$(grep -c '^FAIL ' "$logs/summary.txt")
missing=0
for t in "${targets[@]}"; do [[ -d "$root/fuzz/corpus/$t" ]] || { echo "FAIL $t: no committed corpus"; missing=$((missing + 1)); }; done
failed=$((failed + missing))
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
