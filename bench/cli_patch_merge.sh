#!/usr/bin/env bash
# Times whole processes in one run: `paravonix --apply-patch` of a ~9,300-hunk patch to a 1,000,000-line file
# against GNU `patch -o`, with peak RSS of each, and `paravonix --merge` of three 200,000-line files against
# `git merge-file -p`. Prints ratios ours / theirs (below 1.0 means faster). Run by hand; never part of the tests.
# Usage: bench/cli_patch_merge.sh [build-dir]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
command -v patch >/dev/null || { echo "cli_patch_merge: skipped, GNU patch missing"; exit 0; }
bench_begin "${1:-}"

python3 - "$work" <<'PY'
import random, sys
w = sys.argv[1]
rng = random.Random(20261227)
big = [f"line {i} {rng.randrange(10**9)} a little more text" for i in range(1_000_000)]
new = list(big)
for i in rng.sample(range(len(big)), 10_000):
    new[i] = new[i] + " changed"
open(f"{w}/big.txt", "w").write("\n".join(big) + "\n")
open(f"{w}/big.new", "w").write("\n".join(new) + "\n")
base = [f"row {i} {rng.randrange(10**9)} some text to make it a little longer" for i in range(200_000)]
left, right = list(base), list(base)
for i in rng.sample(range(0, 200_000, 10), 2_000):
    left[i] = left[i] + " ours"
for i in rng.sample(range(5, 200_000, 10), 2_000):
    right[i] = right[i] + " theirs"
for name, ls in (("base", base), ("left", left), ("right", right)):
    open(f"{w}/{name}.txt", "w").write("\n".join(ls) + "\n")
PY
cd "$work"
diff -u --label a/big.txt --label b/big.txt big.txt big.new >big.patch || true
hunks=$(grep -c '^@@' big.patch)

# Best wall time of 5 runs, the peak RSS (MiB) of that run and the median wall time, each process measured on its own.
best_of() {
  python3 - "$@" <<'PY'
import os, subprocess, sys, tempfile, time
cmd = sys.argv[1:]
timer = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None
best = None
walls = []
for _ in range(5):
    if timer:
        with tempfile.NamedTemporaryFile("r") as f:
            t = time.perf_counter()
            subprocess.run([timer, "-f", "%M", "-o", f.name] + cmd, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            d = time.perf_counter() - t
            rss_kib = int(f.read().strip().splitlines()[-1])
    else:
        t = time.perf_counter()
        p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, _, ru = os.wait4(p.pid, 0)
        d = time.perf_counter() - t
        rss_kib = ru.ru_maxrss
    walls.append(d)
    if best is None or d < best[0]:
        best = (d, rss_kib / 1024)
print(f"{best[0]:.4f} {best[1]:.0f} {sorted(walls)[2]:.4f}")
PY
}

read -r ours ours_mib ours_med < <(best_of "$bin" --apply-patch big.patch big.txt --output ours.txt)
read -r theirs theirs_mib theirs_med < <(best_of patch -s -o theirs.txt big.txt big.patch)
cmp -s ours.txt theirs.txt || echo "apply-patch: outputs differ from GNU patch" >&2
file_mib=$(python3 -c "import os; print(f'{os.path.getsize(\"big.txt\") / 2**20:.0f}')")
printf '%-34s ours %8ss %4s MiB  patch  %8ss %4s MiB  ratio %sx (target <= 1.2x, peak <= %s MiB = 2x the file)\n' \
  "apply-patch 1M lines, $hunks hunks" "$ours" "$ours_mib" "$theirs" "$theirs_mib" "$(ratio "$ours" "$theirs")" \
  "$((2 * file_mib))"
printf '%-34s median ours %8ss  patch %8ss  ratio %s; load %s\n' "" "$ours_med" "$theirs_med" \
  "$(ratio "$ours_med" "$theirs_med")" "$(cut -d' ' -f1 /proc/loadavg)"

read -r ours _ _ < <(best_of "$bin" --merge left.txt base.txt right.txt --output merged.txt)
read -r theirs _ _ < <(best_of sh -c 'git merge-file -p left.txt base.txt right.txt >git.txt')
cmp -s merged.txt git.txt || echo "merge: output differs from git merge-file -p" >&2
printf '%-34s ours %8ss  git merge-file %8ss  ratio %sx (target <= 1.0x)\n' "merge 200k lines" "$ours" "$theirs" \
  "$(ratio "$ours" "$theirs")"
