#!/usr/bin/env bash
# Times whole processes in one run: `paravonix --report out.patch A B` against `diff -u A B` on two 200,000-line
# and two 1,000,000-line files (1 % of the lines changed), ours and diff in turn with the load beside, then the
# folder patch of two 20,000-file trees (2 % changed) against
# `diff -ruN`. Prints the ratio ours / theirs (below 1.0 means faster). Run by hand; never part of the tests.
# Usage: bench/cli_vs_diff.sh [build-dir]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
bench_begin "${1:-}"

python3 - "$work" <<'PY'
import os, random, sys
w = sys.argv[1]
rng = random.Random(20261226)
for n, name in ((200_000, ""), (1_000_000, "1m")):
    rng = random.Random(20261226)
    lines = [f"line {i} {rng.randrange(10**9)} some text to make it a little longer" for i in range(n)]
    right = list(lines)
    for i in rng.sample(range(len(lines)), len(lines) // 100):
        right[i] = right[i] + " changed"
    open(f"{w}/a{name}.txt", "w").write("\n".join(lines) + "\n")
    open(f"{w}/b{name}.txt", "w").write("\n".join(right) + "\n")
for side in ("L", "R"):
    os.makedirs(f"{w}/{side}", exist_ok=True)
rng = random.Random(7)
for i in range(20_000):
    d = f"d{i // 200}"
    for side in ("L", "R"):
        os.makedirs(f"{w}/{side}/{d}", exist_ok=True)
    body = "".join(f"{i} row {k}\n" for k in range(20))
    open(f"{w}/L/{d}/f{i}.txt", "w").write(body)
    open(f"{w}/R/{d}/f{i}.txt", "w").write(body + ("extra\n" if rng.random() < 0.02 else ""))
PY

best_of() { best_of_runs 3 "$@"; }

cd "$work"
for n in "" 1m; do
  read -r ours theirs load < <(alternate "'$bin' --report '$work/out.patch' a$n.txt b$n.txt" "diff -u a$n.txt b$n.txt")
  print_ratio "text ${n:-200k} lines, 1% changed" "$ours" "diff -u" "$theirs" "$load" 0.8
done

if "$bin" --exit-code --quiet --kind folder L L 2>/dev/null || [ $? -eq 1 ]; then
  ours=$(best_of "$bin" --report "$work/tree.patch" L R)
  theirs=$(best_of diff -ruN L R)
  printf '%-34s ours %8ss  diff -ruN %8ss  ratio %sx (target <= 0.7x)\n' "trees 20k files, 2% changed" "$ours" \
    "$theirs" "$(ratio "$ours" "$theirs")"
else
  echo "trees 20k files, 2% changed: skipped, the folder compare is not in this build"
fi
