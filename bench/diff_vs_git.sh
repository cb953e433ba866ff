#!/usr/bin/env bash
# Times the text diff engine against `git diff --no-index` and GNU diff on the same generated pairs, in one run,
# and prints the ratios (ours / theirs; below 1.0 means faster) and our peak memory over the input size; then
# the whole `paravonix-invoke diff_texts_cmd` run (arguments read, diff, result written) against `diff -y` and
# git, the reading of a 50 MB arguments object alone, and the run's peak memory.
# Usage: bench/diff_vs_git.sh [build-dir]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
build=${1:-$root/build}
bin=$build/bench/diff_bench
invoke=$build/bin/paravonix-invoke
[ -x "$bin" ] || { echo "missing $bin: build the diff_bench target first" >&2; exit 1; }
[ -x "$invoke" ] || { echo "missing $invoke: build paravonix-invoke first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data"
export XDG_DATA_HOME="$work/data"
"$bin" --write-pairs "$work"

best_of() { best_of_runs 3 "$@"; }
ours() {  # best in-process engine time of 3 runs: case, mode
  local best=""
  for _ in 1 2 3; do
    t=$("$bin" --once "$1" "$2" | cut -d' ' -f1)
    best=$(python3 -c "print(min(float('$t'), float('${best:-1e9}')))")
  done
  echo "$best"
}
peak_kb() { /usr/bin/time -f %M "$bin" --once "$1" "$2" 2>&1 >/dev/null | tail -1; }

printf '%-22s %9s %9s %9s %9s %9s %9s %9s\n' case ours_line ours_all git diff line/git all/git mem/input
for c in a b c; do
  case $c in a) name="a 1M lines, 1% edits";; b) name="b 200k reversed";; c) name="c 100k, 5k moved";; esac
  g=$(best_of git diff --no-index --no-color "$work/${c}_left.txt" "$work/${c}_right.txt")
  d=$(best_of diff "$work/${c}_left.txt" "$work/${c}_right.txt")
  l=$(ours "$c" line)
  w=$(ours "$c" whole)
  base=$(peak_kb "$c" none)
  peak=$(peak_kb "$c" whole)
  size=$(( $(stat -c %s "$work/${c}_left.txt") + $(stat -c %s "$work/${c}_right.txt") ))
  python3 -c "
l,w,g,d,base,peak,size=$l,$w,$g,$d,$base,$peak,$size
print(f'%-22s %9.3f %9.3f %9.3f %9.3f %9.2f %9.2f %9.2f' % ('$name', l, w, g, d, l/g, w/g, (peak-base)*1024/size))"
done
echo "(ours_line: lines + keys + sequence diff; ours_all: diff_texts with inline spans and moved blocks;"
echo " mem/input: peak RSS of diff_texts above the process baseline, over the two inputs' size)"

echo
echo "paravonix-invoke diff_texts_cmd, end to end (arguments on stdin, result JSON to a pipe):"
printf '%-22s %9s %9s %9s %9s %9s %9s\n' case ours diff_y git ours/diff ours/git mem/input
for c in d a b f; do
  case $c in
    d) name="d 200k lines, 1% edits";; a) name="a 1M lines, 1% edits";; b) name="b 200k reversed";;
    f) name="f 1M short lines";;
  esac
  o=$(BENCH_STDIN="$work/${c}_args.json" best_of "$invoke" diff_texts_cmd)
  y=$(best_of diff -y "$work/${c}_left.txt" "$work/${c}_right.txt")
  g=$(best_of git diff --no-index --no-color "$work/${c}_left.txt" "$work/${c}_right.txt")
  peak=$(/usr/bin/time -f %M "$invoke" diff_texts_cmd <"$work/${c}_args.json" 2>&1 >/dev/null | tail -1)
  size=$(( $(stat -c %s "$work/${c}_left.txt") + $(stat -c %s "$work/${c}_right.txt") ))
  python3 -c "
o,y,g,peak,size=$o,$y,$g,$peak,$size
print(f'%-22s %9.3f %9.3f %9.3f %9.2f %9.2f %9.2f' % ('$name', o, y, g, o/y, o/g, peak*1024/size))"
done
# The 200k pair again, ours and diff -y in turn with the load beside (ours through /bin/sh for its input).
read -r o y load < <(alternate "/bin/sh -c '\"$invoke\" diff_texts_cmd <\"$work/d_args.json\"'" "diff -y '$work/d_left.txt' '$work/d_right.txt'")
print_ratio "diff_texts_cmd d 200k, in turn" "$o" "diff -y" "$y" "$load" 1.0
read -r secs bytes sax < <("$bin" --read-args "$work/e_args.json")
python3 -c "print(f'reading a {$bytes/1e6:.0f} MB arguments object: {$secs*1e3:.1f} ms, {$bytes/$secs/1e9:.2f} GB/s (SAX reader alone: {$sax*1e3:.1f} ms, {$bytes/$sax/1e9:.2f} GB/s)')"
"$invoke" diff_texts_cmd <"$work/d_args.json" >"$work/d_result.json"
read -r secs bytes sax < <("$bin" --read-args "$work/d_result.json")
python3 -c "print(f'reading a {$bytes/1e6:.0f} MB object of 200k records (a diff result): {$secs*1e3:.1f} ms, {$bytes/$secs/1e9:.2f} GB/s (SAX reader alone: {$sax*1e3:.1f} ms, {$bytes/$sax/1e9:.2f} GB/s)')"
echo "(mem/input here: peak RSS of the whole paravonix-invoke run, baseline included, over the two inputs' size;"
echo " targets: d <= 1.5x diff -y, b <= 1.0x git, reading >= 1 GB/s, mem/input <= 3 on all four)"
