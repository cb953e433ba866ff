#!/usr/bin/env bash
# Times scan_hex_diff_cmd (through paravonix-invoke) against cmp on two generated files in the page cache, in one
# run, and prints the ratios (ours / theirs; below 1.0 means faster): identical files against `cmp` (which must
# read all), and 1 % of the bytes changed in scattered runs against `cmp -l | wc -l`. Then the resynchronising
# scan's speed on a file with 100 insertions.
# Usage: bench/hex_vs_cmp.sh [build-dir]   (HEX_BENCH_MIB sets the size, default 2048; the resync file is half)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
build=${1:-$root/build}
invoke=$build/bin/paravonix-invoke
[ -x "$invoke" ] || { echo "missing $invoke: build paravonix-invoke first" >&2; exit 1; }
mib=${HEX_BENCH_MIB:-2048}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data"
mkdir -p "$XDG_DATA_HOME"

head -c $((mib * 1048576)) /dev/urandom >"$work/a.bin"
cp "$work/a.bin" "$work/b.bin"
/usr/bin/python3 - "$work" "$mib" <<'PY'
import mmap, os, random, sys
work, mib = sys.argv[1], int(sys.argv[2])
size = mib * 1048576
rnd = random.Random(1)
# c: 1 % of the bytes changed, in runs of 1..31 bytes at random places.
os.system(f"cp {work}/a.bin {work}/c.bin")
with open(f"{work}/c.bin", "r+b") as f:
    m = mmap.mmap(f.fileno(), 0)
    changed = 0
    while changed < size // 100:
        n = rnd.randint(1, 31); at = rnd.randrange(0, size - n)
        m[at:at + n] = bytes((b ^ 0xA5) for b in m[at:at + n]); changed += n
    m.flush(); m.close()
# r: the first half with 100 insertions of 1..64 bytes.
half = size // 2
with open(f"{work}/a.bin", "rb") as f: src = f.read(half)
cuts = sorted(rnd.randrange(1, half) for _ in range(100))
with open(f"{work}/l.bin", "wb") as f: f.write(src)
with open(f"{work}/r.bin", "wb") as f:
    prev = 0
    for c in cuts:
        f.write(src[prev:c]); f.write(os.urandom(rnd.randint(1, 64))); prev = c
    f.write(src[prev:])
PY
cat "$work"/*.bin >/dev/null

best_of() { best_of_runs 3 /bin/sh -c "$1"; }  # a shell command line
args() { printf '{"leftPath":"%s","rightPath":"%s"}' "$work/$1" "$work/$2"; }

ours_same=$(best_of "'$invoke' scan_hex_diff_cmd '$(args a.bin b.bin)'")
cmp_same=$(best_of "cmp '$work/a.bin' '$work/b.bin'")
ours_diff=$(best_of "'$invoke' scan_hex_diff_cmd '$(args a.bin c.bin)'")
cmpl_diff=$(best_of "cmp -l '$work/a.bin' '$work/c.bin' | wc -l")
"$invoke" scan_hex_diff_cmd "$(args a.bin c.bin)" | python3 -c 'import json,sys; r=json.load(sys.stdin); print("scan: diffBytes=%d ranges=%d truncated=%s" % (r["diffBytes"], len(r["diffRanges"]), r["truncatedRanges"]))'
echo "cmp -l lines: $(cmp -l "$work/a.bin" "$work/c.bin" | wc -l)"
resync=$(best_of "'$invoke' scan_hex_aligned_cmd '{\"leftPath\":\"$work/l.bin\",\"rightPath\":\"$work/r.bin\",\"options\":null}'")
"$invoke" scan_hex_aligned_cmd "{\"leftPath\":\"$work/l.bin\",\"rightPath\":\"$work/r.bin\",\"options\":null}" | python3 -c 'import json,sys; r=json.load(sys.stdin); print("resync: diffSegments=%d resyncPoints=%d truncated=%s" % (r["diffSegments"], r["resyncPoints"], r["truncated"]))'

python3 - "$mib" "$ours_same" "$cmp_same" "$ours_diff" "$cmpl_diff" "$resync" <<'PY'
import sys
mib, a, b, c, d, r = int(sys.argv[1]), *map(float, sys.argv[2:])
print(f"identical {mib} MiB:   scan_hex_diff_cmd {a:.3f} s, cmp {b:.3f} s, ratio {a / b:.3f} (target <= 1.0, moonshot 0.5)")
print(f"1 % changed {mib} MiB: scan_hex_diff_cmd {c:.3f} s, cmp -l | wc -l {d:.3f} s, ratio {c / d:.3f} (target <= 0.1)")
print(f"resync {mib // 2} MiB, 100 insertions: {r:.3f} s, {mib / 2 / r:.0f} MiB/s")
PY
