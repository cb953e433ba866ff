#!/usr/bin/env bash
# Times the headless mirror (paravonix --sync mirror-lr) against rsync -a --delete on identical copies of one
# generated pair of trees, in one run, and prints ours / theirs (below 1.0 means we are faster): a fresh mirror, a
# no-change re-sync, then a scaling run of the fresh mirror (x1, x4, x16 of a small base).
# Usage: bench/sync_vs_rsync.sh [build-dir]   FILES (default 50000), REPS (default 3, medians), SCALE_BASE (default
# 1000) and PV_BIN (another paravonix to time, e.g. an older build) adjust it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
build=${1:-$root/build}
pv=${PV_BIN:-$build/bin/paravonix}
[ -x "$pv" ] || { echo "missing $pv: build first" >&2; exit 1; }
files=${FILES:-50000}
reps=${REPS:-3}
base=${SCALE_BASE:-1000}
work=$(mktemp -d "${TMPDIR:-/tmp}/pv-syncbench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME=$work/xdg HOME=$work/home
mkdir -p "$HOME"

# 10 % of the files changed (older on the right), 5 % left-only, 5 % right-only, 1 to 16 KiB, in n/100 folders.
gen() {  # gen <dir> <files>
/usr/bin/python3 - "$1" "$2" <<'PY'
import os, random, sys
work, n = sys.argv[1], int(sys.argv[2])
dirs = max(1, n // 100)
rnd = random.Random(18)
for side in ("L", "R"):
    for d in range(dirs):
        os.makedirs(f"{work}/{side}/d{d:03}", exist_ok=True)
pool = os.urandom(16384 + 4096)
for i in range(n):
    size = rnd.randint(1024, 16384)
    off = rnd.randint(0, 4096)
    data = bytes(pool[off:off + size])
    rel = f"d{i % dirs:03}/f{i:06}.bin"
    r = rnd.random()
    if r < 0.05:
        with open(f"{work}/L/{rel}", "wb") as f: f.write(data)
        continue
    if r < 0.10:
        with open(f"{work}/R/{rel}", "wb") as f: f.write(data)
        continue
    with open(f"{work}/L/{rel}", "wb") as f: f.write(data)
    with open(f"{work}/R/{rel}", "wb") as f: f.write(data[::-1] if r < 0.20 else data)
    if r < 0.20:
        os.utime(f"{work}/R/{rel}", (1_500_000_000, 1_500_000_000))
    else:
        st = os.stat(f"{work}/L/{rel}")
        os.utime(f"{work}/R/{rel}", ns=(st.st_atime_ns, st.st_mtime_ns))
PY
}

ours() { "$pv" --sync mirror-lr --permanent-delete --quiet "$@"; }

gen "$work/g" "$files"
L=$work/g/L
fresh_ours=() fresh_rsync=() fresh_fsync=() nc_ours=() nc_ts=() nc_rsync=() same=yes
for ((k = 0; k < reps; ++k)); do
  rm -rf "$work/A" "$work/B" "$work/C"
  cp -a "$work/g/R" "$work/A"; cp -a "$work/g/R" "$work/B"; cp -a "$work/g/R" "$work/C"
  sync
  warm "$L" "$work/A"; fresh_ours+=("$(secs ours "$L" "$work/A")")
  warm "$L" "$work/B"; fresh_rsync+=("$(secs rsync -a --delete "$L/" "$work/B/")")
  warm "$L" "$work/C"; fresh_fsync+=("$(secs rsync -a --delete --fsync "$L/" "$work/C/")")
  diff -r "$work/A" "$work/B" >/dev/null || same=NO
  warm "$L" "$work/A"; nc_ours+=("$(secs ours "$L" "$work/A")")
  warm "$L" "$work/A"; nc_ts+=("$(secs ours --rules timestamp "$L" "$work/A")")
  warm "$L" "$work/B"; nc_rsync+=("$(secs rsync -a --delete "$L/" "$work/B/")")
done
fo=$(median "${fresh_ours[@]}") fr=$(median "${fresh_rsync[@]}") ff=$(median "${fresh_fsync[@]}")
no=$(median "${nc_ours[@]}") nt=$(median "${nc_ts[@]}") nr=$(median "${nc_rsync[@]}")
echo "mirror: $files files, 10 % changed, 5 % one-sided each way; medians of $reps; $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "fresh mirror sync     ours ${fo}s  rsync -a --delete ${fr}s  ratio $(ratio "$fo" "$fr")x (target <= 1.2)  [rsync --fsync ${ff}s: $(ratio "$fo" "$ff")x]  equal by diff -r: $same"
echo "no-change re-sync     ours ${no}s  rsync -a --delete ${nr}s  ratio $(ratio "$no" "$nr")x (target <= 1.0)  [--rules timestamp ${nt}s: $(ratio "$nt" "$nr")x]"

# Scaling: the fresh mirror at x1, x4 and x16 of the base. Growth is linear when the cost of each added file (the
# step from one size to the next, fixed costs cancelled) stays flat.
line="scaling fresh mirror "
prev_t= prev_n=
for m in 1 4 16; do
  n=$((base * m))
  rm -rf "$work/s"; gen "$work/s" "$n"; sync
  warm "$work/s/L" "$work/s/R"
  t=$(secs ours "$work/s/L" "$work/s/R")
  line+=" x$m ($n files) ${t}s"
  [ -z "$prev_t" ] || line+=" (+$(python3 -c "print(f'{($t - $prev_t) / ($n - $prev_n) * 1e6:.0f}')") us per added file)"
  line+=";"
  prev_t=$t prev_n=$n
done
echo "$line"
