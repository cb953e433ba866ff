#!/usr/bin/env bash
# Times the folder compare and the file checksums against diff -rq, rsync and sha256sum on the same generated
# input, in one run, and prints the ratios (theirs / ours: above 1.0 means we are faster).
# Usage: bench/folder_vs_peers.sh [build-dir]   FILES (default 100000) and BIG_MIB (default 4096) scale the input;
# ONLY=timestamp times only the compare by timestamp (paravonix --rules timestamp against rsync -rn --delete).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
build=${1:-$root/build}
invoke=$build/bin/paravonix-invoke
pv=${PV_BIN:-$build/bin/paravonix}
[ -x "$invoke" ] || { echo "missing $invoke: build first" >&2; exit 1; }
only=${ONLY:-}
files=${FILES:-100000}
big_mib=${BIG_MIB:-4096}
work=$(mktemp -d "${TMPDIR:-/tmp}/pv-fsbench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME=$work/xdg

# Two trees: 1 to 64 KiB files in 1,000 folders, 2 % differing in the last byte, 1 % on one side only.
max_kib=64
[ -z "$only" ] || max_kib=4  # the timestamp compare reads no content
/usr/bin/python3 - "$work" "$files" "$max_kib" <<'PY'
import os, random, sys
work, n, top = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]) * 1024
rnd = random.Random(16)
for side in ("L", "R"):
    for d in range(1000):
        os.makedirs(f"{work}/{side}/d{d:03}", exist_ok=True)
pool = os.urandom(top + 4096)
for i in range(n):
    size = rnd.randint(1024, top)
    off = rnd.randint(0, 4096)
    data = bytearray(pool[off:off + size])
    rel = f"d{i % 1000:03}/f{i:06}.bin"
    r = rnd.random()
    if r < 0.01:
        side = "L" if i % 2 else "R"
        with open(f"{work}/{side}/{rel}", "wb") as f: f.write(data)
        continue
    with open(f"{work}/L/{rel}", "wb") as f: f.write(data)
    if r < 0.03:
        data[-1] ^= 0xFF
    with open(f"{work}/R/{rel}", "wb") as f: f.write(data)
PY
[ -n "$only" ] || head -c "$((big_mib * 1048576))" /dev/urandom > "$work/big.bin"

# Every run starts from a page cache warmed with the bytes it is about to read.
warm_trees() { warm "$work/L" "$work/R"; }
warm_big() { cat "$work/big.bin" >/dev/null; }

inv=${INVOKE_BIN:-$invoke}
ts_args=$(printf '{"leftRoot":"%s","rightRoot":"%s","options":{"criteria":"timestampSize"}}' "$work/L" "$work/R")
ts_ours=() ts_cmd=() ts_rsync=()
for _ in 1 2 3; do
  find "$work/L" "$work/R" >/dev/null; ts_ours+=("$(secs "$pv" --exit-code --quiet --rules timestamp "$work/L" "$work/R")")
  find "$work/L" "$work/R" >/dev/null; ts_cmd+=("$(secs "$inv" compare_folders_cmd "$ts_args")")
  find "$work/L" "$work/R" >/dev/null; ts_rsync+=("$(secs rsync -rn --delete "$work/L/" "$work/R/")")
done
ts_o=$(median "${ts_ours[@]}") ts_c=$(median "${ts_cmd[@]}") ts_r=$(median "${ts_rsync[@]}")
row_ts="compare timestamp  ${ts_o}s  rsync -rn --delete ${ts_r}s  ratio $(ratio "$ts_o" "$ts_r")x ours/theirs (target <= 1.0; medians of 3)  [compare_folders_cmd with its JSON answer ${ts_c}s: $(ratio "$ts_c" "$ts_r")x]"
if [ -n "$only" ]; then
  echo "trees: $files files per side; $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "$row_ts"
  exit 0
fi

args() { printf '{"leftRoot":"%s","rightRoot":"%s","options":{"criteria":"%s"}}' "$work/L" "$work/R" "$1"; }
warm_trees; ours_bin=$(secs "$invoke" compare_folders_cmd "$(args binary)")
warm_trees; diff_rq=$(secs env LC_ALL=C diff -rq "$work/L" "$work/R")
warm_trees; ours_sha=$(secs "$invoke" compare_folders_cmd "$(args sha256)")
warm_trees; rsync_c=$(secs rsync -rcn --delete -i "$work/L/" "$work/R/")
warm_big; ours_sum=$(secs "$invoke" compute_file_checksums_cmd "{\"leftPath\":\"$work/big.bin\",\"rightPath\":\"$work/big.bin\"}")
warm_big; sha_sum=$(secs sha256sum "$work/big.bin" "$work/big.bin")

echo "trees: $files files per side; checksums: 2 x $big_mib MiB; $(nproc) cores; load $(cut -d' ' -f1 /proc/loadavg)"
echo "$row_ts"
echo "compare binary  ${ours_bin}s  diff -rq           ${diff_rq}s  speed-up $(ratio "$diff_rq" "$ours_bin")x (target 3)"
echo "compare sha256  ${ours_sha}s  rsync -rcn --delete ${rsync_c}s  speed-up $(ratio "$rsync_c" "$ours_sha")x (target >1)"
echo "crc32+sha256    ${ours_sum}s  sha256sum          ${sha_sum}s  speed-up $(ratio "$sha_sum" "$ours_sum")x (target 2)"
