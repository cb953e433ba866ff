#!/usr/bin/env bash
# Times a zip and a tar.gz compared with the folder they were made from against `unzip -tqq` and `tar -dzf` on
# the same input, in one run, and prints the ratios (ours / theirs: below 1.0 means we are faster), then the
# zip at x1, x4 and x16 entries to show the growth.
# Usage: bench/archive_vs_peers.sh [build-dir]   ENTRIES (default 20000) scales the input; INVOKE overrides
# the program timed (for before/after figures).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
build=${1:-$root/build}
invoke=${INVOKE:-$build/bin/paravonix-invoke}
[ -x "$invoke" ] || { echo "missing $invoke: build first" >&2; exit 1; }
entries=${ENTRIES:-20000}
work=$(mktemp -d "${TMPDIR:-/tmp}/pv-arbench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME=$work/xdg

# n files of 256 B to 4 KiB in folders of 100, zipped (deflate) and tarred (gzip) from inside the folder.
make_set() {  # dir n
  /usr/bin/python3 - "$1" "$2" <<'PY'
import os, random, sys
d, n = sys.argv[1], int(sys.argv[2])
rnd = random.Random(36)
pool = bytes(rnd.randrange(256) for _ in range(8192)) + b"text line of a typical source file\n" * 256
for i in range(n):
    rel = f"{d}/src/d{i // 100:04}/f{i:06}.txt"
    os.makedirs(os.path.dirname(rel), exist_ok=True)
    off = rnd.randint(0, len(pool) - 4096)
    with open(rel, "wb") as f: f.write(pool[off:off + rnd.randint(256, 4096)])
PY
  (cd "$1/src" && zip -qr ../x.zip . && tar -czf ../x.tgz .)
}

median3() {  # the median of three runs of "$@"
  local a b c
  a=$(secs "$@"); b=$(secs "$@"); c=$(secs "$@")
  printf '%s\n%s\n%s\n' "$a" "$b" "$c" | sort -n | sed -n 2p
}
args() { printf '{"leftRoot":"%s","rightRoot":"%s","options":{"criteria":"binary"}}' "$1" "$2"; }

make_set "$work/big" "$entries"
warm "$work/big"
echo "$entries entries, 256 B to 4 KiB each; $(nproc) cores; ours and the peer in turn"
prog=$(dirname "$invoke")/paravonix
if [ -x "$prog" ]; then
  read -r o p l < <(alternate "'$prog' --exit-code '$work/big/src' '$work/big/x.zip'" "unzip -tqq '$work/big/x.zip'")
  print_ratio "zip vs folder, command line" "$o" "unzip -tqq" "$p" "$l" 1.5
fi
read -r o p l < <(alternate "'$invoke' compare_folders_cmd '$(args "$work/big/src" "$work/big/x.zip")'" "unzip -tqq '$work/big/x.zip'")
print_ratio "zip vs folder, command" "$o" "unzip -tqq" "$p" "$l" 1.5
read -r o p l < <(alternate "'$invoke' compare_folders_cmd '$(args "$work/big/src" "$work/big/x.tgz")'" \
  "tar -dzf '$work/big/x.tgz' -C '$work/big/src'")
print_ratio "tar.gz vs folder, command" "$o" "tar -dzf" "$p" "$l" 1

base=$((entries / 16))
prev=""
for mul in 1 4 16; do
  n=$((base * mul))
  if [ "$mul" = 16 ]; then d=$work/big; else d=$work/s$mul; make_set "$d" "$n"; fi
  warm "$d"
  t=$(median3 "$invoke" compare_folders_cmd "$(args "$d/src" "$d/x.zip")")
  [ "$mul" = 1 ] && prev=$t
  echo "zip scaling x$mul  $n entries  ${t}s  per x1 $(ratio "$t" "$prev")x (linear: $mul)"
done
