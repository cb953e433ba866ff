#!/usr/bin/env bash
# Times the headless program's start in one run against peers that start small: a compare of two one-line files
# against `diff -q`, and `--version` against `git --version`, ours and the peer in turn, each sample 20 runs back to
# back. Prints the ratios (ours / theirs) with the load, and the libraries a plain compare loads.
# Usage: bench/startup_vs_peers.sh [build-dir]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
bench_begin "${1:-}"
export XDG_DATA_HOME=$work/data
printf 'one\n' >"$work/a.txt"
printf 'two\n' >"$work/b.txt"

export RUNS=9 REPEAT=20
read -r ours theirs load < <(alternate "'$bin' --exit-code '$work/a.txt' '$work/b.txt'" "diff -q '$work/a.txt' '$work/b.txt'")
print_ratio "two one-line files" "$ours" "diff -q" "$theirs" "$load" 2
read -r ours theirs load < <(alternate "'$bin' --version" "git --version")
print_ratio "--version" "$ours" "git --version" "$theirs" "$load" 2
echo "libraries a plain compare loads: $(LD_DEBUG=files "$bin" --exit-code "$work/a.txt" "$work/b.txt" 2>&1 >/dev/null |
  grep -c 'file=.*\[0\];  \(needed\|dynamically\)' || true)"
