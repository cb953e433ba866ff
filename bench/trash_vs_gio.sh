#!/usr/bin/env bash
# Times deletions to the desktop Trash against gio trash on identical copies made in one run, and prints ours / gio
# (below 1.0 means we are faster):
#  1. a folder of DIRS folders x FILES files that a mirror deletes with all it holds (paravonix --sync mirror-lr into
#     a right side that has it) against `gio trash` of that folder; --dry-run beside it shows what the scan and the
#     plan alone cost, and --permanent-delete what the run costs without any Trash;
#  2. the same number of files deleted one by one (their folders stay) into a Trash that already holds COPIES copies
#     of each name, against gio trash of the same files; the newfstatat calls of each are counted by strace.
# Usage: bench/trash_vs_gio.sh [build-dir]   DIRS (200), FILES (100), COPIES (400), REPS (3, medians) and PV_BIN
# (another paravonix to time, e.g. an older build) adjust it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
build=${1:-$root/build}
pv=${PV_BIN:-$build/bin/paravonix}
[ -x "$pv" ] || { echo "missing $pv: build first" >&2; exit 1; }
dirs=${DIRS:-200}
files=${FILES:-100}
copies=${COPIES:-400}
reps=${REPS:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/pv-trashbench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
mkdir -p "$HOME"

# gen <side folder> <with files>: DIRS folders d000.., each with FILES files f000.. of 1 KiB when asked.
gen() {
/usr/bin/python3 - "$1" "$2" "$dirs" "$files" <<'PY'
import os, sys
top, with_files, dirs, files = sys.argv[1], sys.argv[2] == "1", int(sys.argv[3]), int(sys.argv[4])
data = os.urandom(1024)
for d in range(dirs):
    os.makedirs(f"{top}/d{d:03}", exist_ok=True)
    if with_files:
        for f in range(files):
            with open(f"{top}/d{d:03}/f{f:03}", "wb") as out: out.write(data)
PY
}

# A Trash holding COPIES copies of each name f000.., named as gio and the counted way name them.
seed_trash() {
/usr/bin/python3 - "$1" "$files" "$copies" <<'PY'
import os, sys
top, files, copies = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.makedirs(f"{top}/Trash/files", exist_ok=True)
os.makedirs(f"{top}/Trash/info", exist_ok=True)
for f in range(files):
    for n in range(1, copies + 1):
        name = f"f{f:03}" if n == 1 else f"f{f:03}.{n}"
        open(f"{top}/Trash/files/{name}", "wb").close()
        with open(f"{top}/Trash/info/{name}.trashinfo", "w") as out:
            out.write(f"[Trash Info]\nPath=/old/f{f:03}\nDeletionDate=2026-01-01T00:00:00\n")
PY
}

entries() { find "$1/Trash/info" -name '*.trashinfo' | wc -l; }
fstatats() {  # newfstatat calls of "$@" and its children
  strace -f -c -e trace=newfstatat -o "$work/strace.out" "$@" >/dev/null 2>&1 || true
  awk '$NF == "newfstatat" {print $4}' "$work/strace.out"
}

# 1. A whole folder.
gen "$work/g1/R/tree" 1
mkdir -p "$work/g1/L"
o=() g=() p=() n=() same=yes
for ((k = 0; k < reps; ++k)); do
  rm -rf "$work/A" "$work/B" "$work/C" "$work/xo" "$work/xg" "$work/xp"
  cp -a "$work/g1/R" "$work/A"; cp -a "$work/g1/R" "$work/B"; cp -a "$work/g1/R" "$work/C"
  sync
  warm "$work/A"; n+=("$(XDG_DATA_HOME=$work/xo secs "$pv" --sync mirror-lr --dry-run --quiet "$work/g1/L" "$work/A")")
  warm "$work/A"; o+=("$(XDG_DATA_HOME=$work/xo secs "$pv" --sync mirror-lr --quiet "$work/g1/L" "$work/A")")
  warm "$work/B"; g+=("$(XDG_DATA_HOME=$work/xg secs gio trash "$work/B/tree")")
  warm "$work/C"; p+=("$(XDG_DATA_HOME=$work/xp secs "$pv" --sync mirror-lr --permanent-delete --quiet "$work/g1/L" "$work/C")")
  [[ ! -e "$work/A/tree" && $(find "$work/xo/Trash/files" -type f | wc -l) == $((dirs * files)) ]] || same=NO
done
om=$(median "${o[@]}") gm=$(median "${g[@]}") pm=$(median "${p[@]}") nm=$(median "${n[@]}")
echo "Trash: $dirs folders x $files files, medians of $reps; $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "whole folder to the Trash    ours ${om}s  gio trash ${gm}s  ratio $(ratio "$om" "$gm")x  [ours --dry-run ${nm}s, --permanent-delete ${pm}s]  entries: ours $(entries "$work/xo") gio $(entries "$work/xg"), every file there: $same"

# 2. One by one into a Trash that holds each name COPIES times already.
gen "$work/g2/R" 1
gen "$work/g2/L" 0
seed_trash "$work/seed"
o=() g=()
for ((k = 0; k < reps; ++k)); do
  rm -rf "$work/A" "$work/B" "$work/xo" "$work/xg"
  cp -a "$work/g2/R" "$work/A"; cp -a "$work/g2/R" "$work/B"
  cp -al "$work/seed" "$work/xo"; cp -al "$work/seed" "$work/xg"
  sync
  warm "$work/A"; o+=("$(XDG_DATA_HOME=$work/xo secs "$pv" --sync mirror-lr --quiet "$work/g2/L" "$work/A")")
  warm "$work/B"; g+=("$(XDG_DATA_HOME=$work/xg secs sh -c 'find "$1" -type f -print0 | xargs -0 gio trash' - "$work/B")")
done
om=$(median "${o[@]}") gm=$(median "${g[@]}")
rm -rf "$work/A" "$work/B" "$work/xo" "$work/xg"
cp -a "$work/g2/R" "$work/A"; cp -a "$work/g2/R" "$work/B"
cp -al "$work/seed" "$work/xo"; cp -al "$work/seed" "$work/xg"
so=$(XDG_DATA_HOME=$work/xo fstatats "$pv" --sync mirror-lr --quiet "$work/g2/L" "$work/A")
sg=$(XDG_DATA_HOME=$work/xg fstatats sh -c 'find "$1" -type f -print0 | xargs -0 gio trash' - "$work/B")
echo "one by one, $copies copies each  ours ${om}s  gio trash ${gm}s  ratio $(ratio "$om" "$gm")x  newfstatat: ours ${so:-?} gio ${sg:-?} for $((dirs * files)) files"
