#!/usr/bin/env bash
# Times `paravonix --report x.patch` against `diff -u` and `git diff --no-index` on the committed pairs of real
# release sources (paravonix-diff/tests/data/real_pairs), in one run, each writing its patch to a file; prints the
# ratios ours / theirs (best of 5 wall times; below 1.0 means faster) and the changed-line counts. Run by hand;
# never part of the tests.
# Usage: bench/real_pairs_vs_peers.sh [build-dir]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
bench_begin "${1:-}"
mkdir -p "$work/data"
export XDG_DATA_HOME="$work/data"
tar xJf "$root/paravonix-diff/tests/data/real_pairs/real_pairs.tar.xz" -C "$work"

best_of() { best_of_runs 5 "$@"; }
count() { grep -c "$1" "$2" || true; }

cd "$work"
for left in *.left; do
  name=${left%.left}
  right=$name.right
  lines="$(wc -l <"$left")/$(wc -l <"$right")"
  ours=$(best_of "$bin" --report "$work/out.patch" "$left" "$right")
  # Each peer writes its patch to a file too, as the report does.
  du=$(best_of sh -c 'diff -u "$1" "$2" >peer.patch' sh "$left" "$right")
  g=$(best_of git diff --no-index --output=peer.patch "$left" "$right")
  "$bin" --report "$work/out.patch" "$left" "$right" >/dev/null 2>&1 || true
  diff "$left" "$right" >"$work/gnu.txt" || true
  printf '%-26s %-15s ours %7ss  diff -u %7ss (%sx, target <= 1.0x)  git %7ss (%sx, target <= 1.5x)  changed lines ours %s / GNU %s\n' \
    "$name" "$lines" "$ours" "$du" "$(ratio "$ours" "$du")" "$g" "$(ratio "$ours" "$g")" \
    "$(( $(count '^[-+]' "$work/out.patch") - 2 ))" "$(count '^[<>]' "$work/gnu.txt")"
done
