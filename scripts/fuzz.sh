#!/usr/bin/env bash
# scripts/fuzz.sh [seconds]: builds every fuzz target and runs each for that long (default 60), at most
# PARAVONIX_FUZZ_JOBS (default 4) at once. New inputs go to build-fuzz/corpus/<target>; the committed seeds in
# fuzz/corpus/<target> are read, never written. A crash leaves its input in build-fuzz/artifacts/.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
jobs="${PARAVONIX_FUZZ_JOBS:-4}"
build="$("$root/scripts/fuzz_build.sh")" || exit 1
mkdir -p "$build/artifacts" "$build/logs"

run_one() {
  local name="$1" seconds="$2" build="$3" root="$4"
  local work="$build/corpus/$name" seeds="$root/fuzz/corpus/$name" log="$build/logs/$name.log"
  mkdir -p "$work" "$seeds"
  "$build/fuzz/$name" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name-" "$work" "$seeds" >"$log" 2>&1
  local rc=$?
  local execs
  execs=$(grep -E '^stat::number_of_executed_units' "$log" | tail -1 | awk '{print $2}')
  if [[ $rc -eq 0 ]]; then
    echo "$name: ok, ${execs:-?} executions in ${seconds} s"
  else
    echo "$name: FINDING (exit $rc), see $log"
  fi
  return $rc
}
export -f run_one

targets=()
for src in "$root"/fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
printf '%s\n' "${targets[@]}" |
  xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$build" "$root" | tee "$build/logs/summary.txt"
! grep -q FINDING "$build/logs/summary.txt"
