#!/usr/bin/env bash
# Times a mirror (plan + execute, timestampSize) through paravonix-invoke against rsync -a --delete on identical
# copies of one generated pair of trees, in one run, and prints ours / theirs (below 1.0 means we are faster).
# Usage: bench/sync_vs_rsync.sh [build-dir]   FILES (default 50000) scales the input.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
invoke=$build/bin/paravonix-invoke
[ -x "$invoke" ] || { echo "missing $invoke: build first" >&2; exit 1; }
files=${FILES:-50000}
work=$(mktemp -d "${TMPDIR:-/tmp}/pv-syncbench-XXXXXX")
trap 'rm -rf "$work"' EXIT
# Deletions go to the Trash of this scratch home (same device as the trees).
export XDG_DATA_HOME=$work/xdg HOME=$work/home
mkdir -p "$HOME"

# 10 % of the files changed (newer on the left), 5 % left-only, 5 % right-only, 1 to 16 KiB, in 500 folders.
/usr/bin/python3 - "$work" "$files" <<'PY'
import os, random, sys
work, n = sys.argv[1], int(sys.argv[2])
rnd = random.Random(18)
for side in ("L", "R"):
    for d in range(500):
        os.makedirs(f"{work}/{side}/d{d:03}", exist_ok=True)
pool = os.urandom(16384 + 4096)
for i in range(n):
    size = rnd.randint(1024, 16384)
    off = rnd.randint(0, 4096)
    data = bytes(pool[off:off + size])
    rel = f"d{i % 500:03}/f{i:06}.bin"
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
cp -a "$work/R" "$work/R2"
cp -a "$work/R" "$work/R3"
cp -a "$work/R" "$work/R4"

secs() {  # wall time of one run, in seconds
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  t1=$(date +%s.%N)
  python3 -c "print(f'{$t1 - $t0:.3f}')"
}
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }

mirror() {  # plan, then execute every planned item; PERMANENT=true removes for good (preference on too)
  local right=$1 permanent=${PERMANENT:-null}
  printf '{"leftRoot":"%s","rightRoot":"%s","preset":"mirrorLeftToRight","options":{"criteria":"timestampSize"}}' \
    "$work/L" "$right" | "$invoke" plan_folder_sync_cmd >"$work/plan.json"
  /usr/bin/python3 -c '
import json, sys
p = json.load(open(sys.argv[1]))
perm = None if sys.argv[4] == "null" else True
print(json.dumps({"leftRoot": sys.argv[2], "rightRoot": sys.argv[3], "items": p["items"], "permanentDelete": perm}))
' "$work/plan.json" "$work/L" "$right" "$permanent" | "$invoke" execute_folder_sync_cmd >"$work/report.json"
}
warm() { find "$work/L" "$1" -type f -exec cat {} + >/dev/null; }

warm "$work/R";  ours=$(secs mirror "$work/R")
warm "$work/R2"; theirs=$(secs rsync -a --delete "$work/L/" "$work/R2/")
warm "$work/R3"; theirs_fsync=$(secs rsync -a --delete --fsync "$work/L/" "$work/R3/")
diff -r "$work/R" "$work/R2" >/dev/null && same=yes || same=NO
"$invoke" save_preferences_cmd '{"preferences":{"permanentDelete":true}}' >/dev/null
warm "$work/R4"; ours_perm=$(PERMANENT=true secs mirror "$work/R4")
warm "$work/R";  ours_nc=$(secs mirror "$work/R")
warm "$work/R2"; theirs_nc=$(secs rsync -a --delete "$work/L/" "$work/R2/")

echo "mirror: $files files, 10 % changed, 5 % one-sided each way; $(nproc) cores; load $(cut -d' ' -f1 /proc/loadavg)"
echo "copying   ours ${ours}s  rsync -a --delete ${theirs}s ($(ratio "$ours" "$theirs")x)  --fsync ${theirs_fsync}s ($(ratio "$ours" "$theirs_fsync")x, target <= 1.0)  equal by diff -r: $same"
echo "copying, deleting for good: ours ${ours_perm}s  rsync -a --delete --fsync ${theirs_fsync}s ($(ratio "$ours_perm" "$theirs_fsync")x, target <= 1.0)"
echo "no change ours ${ours_nc}s  rsync -a --delete ${theirs_nc}s  ($(ratio "$ours_nc" "$theirs_nc")x, target <= 0.7)"
