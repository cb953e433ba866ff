#!/usr/bin/env bash
# Times the writers that keep unchanged lines' bytes, in one run on 200,000-line inputs, valid and with one stray
# byte and mixed line ends (every third line CR LF): `paravonix --apply-patch` (2,000 changed lines) against GNU
# `patch -o`, `paravonix --merge` (2,000 changes a side) against `git merge-file -p`, and the window's save of 2,000
# edited lines (save_text_file_cmd through paravonix-invoke, with the page's line origins and without). Ours and
# the peer run in turn; prints the ratios ours / theirs and stray / valid (target <= 1.5x), and the peak RSS of
# the valid merge. PREV_BIN=<an earlier build's paravonix> adds its times beside ours. Run by hand, never a test.
# Usage: bench/cli_kept_lines.sh [build-dir]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
command -v patch >/dev/null || { echo "cli_kept_lines: skipped, GNU patch missing"; exit 0; }
bench_begin "${1:-}"
invoke=$build/bin/paravonix-invoke
export XDG_DATA_HOME=$work/ws XDG_CONFIG_HOME=$work/ws XDG_CACHE_HOME=$work/ws

python3 - "$work" <<'PY'
import json, random, sys
w = sys.argv[1]
rng = random.Random(20261229)
n = 200_000
# Some lines in Japanese, so that the stray byte sits in a file read as UTF-8.
base = [f"row {i} {rng.randrange(10**9)} " + ("商品カタログの説明" if i % 7 == 0 else "some text to make it a little longer")
        for i in range(n)]
def changed(lines, picks, tag):
    out = list(lines)
    for i in picks:
        out[i] += tag
    return out
patched = changed(base, rng.sample(range(n), 2_000), " changed")
left = changed(base, rng.sample(range(0, n, 10), 2_000), " ours")
right = changed(base, rng.sample(range(5, n, 10), 2_000), " theirs")
edited_at = sorted(rng.sample(range(n), 2_000))
edited = changed(base, edited_at, " edited")
def write(name, lines, stray):
    if stray:
        ends = [b"\r\n" if i % 3 == 2 else b"\n" for i in range(len(lines))]
        data = [l.encode() + e for l, e in zip(lines, ends)]
        data[100] = data[100].replace(b"row", b"r\xe9w", 1)
    else:
        data = [l.encode() + b"\n" for l in lines]
    open(f"{w}/{name}", "wb").write(b"".join(data))
for kind, stray in (("v", False), ("s", True)):
    for name, lines in (("base", base), ("new", patched), ("left", left), ("right", right)):
        write(f"{kind}_{name}.txt", lines, stray)
    # What the page holds (decoded: U+FFFD for the stray byte, LF ends) and the origins it sends.
    text = list(edited)
    if stray:
        text[100] = text[100].replace("row", "r\ufffdw", 1)
    # A line edited in place stays the line it replaces, so every line is named as the file's own.
    runs = [0, 0, n]
    args = {"path": f"{w}/{kind}_saved.txt", "content": "\n".join(text) + "\n", "encoding": "UTF-8",
            "lineEnding": "MIXED" if stray else "LF", "withBom": False, "keepBytesOf": f"{w}/{kind}_base.txt"}
    json.dump(args, open(f"{w}/{kind}_save_matched.json", "w"))
    json.dump(dict(args, lineRuns=runs), open(f"{w}/{kind}_save.json", "w"))
PY
cd "$work"
for k in v s; do diff -u "${k}_base.txt" "${k}_new.txt" >"$k.patch" || true; done
warm "$work"

row() {  # label, our command line, peer name, peer command line
  local o p l
  read -r o p l < <(alternate "$2" "$4")
  printf '%-30s ours %8ss  %-15s %8ss  ratio %sx  load %s\n' "$1" "$o" "$3" "$p" "$(ratio "$o" "$p")" "$l"
  last=$o
}
prev_row() {  # label, command line of ours with BIN standing for the program
  [[ -n "${PREV_BIN:-}" ]] || return 0
  local o p l
  read -r o p l < <(alternate "${2//BIN/$bin}" "${2//BIN/$PREV_BIN}")
  printf '%-30s ours %8ss  %-15s %8ss  ratio %sx  load %s\n' "$1" "$o" "earlier build" "$p" "$(ratio "$o" "$p")" "$l"
}

for k in v s; do
  label=$([[ $k == v ]] && echo valid || echo "stray byte, mixed ends")
  row "apply-patch, $label" "$bin --apply-patch $k.patch ${k}_base.txt --output ${k}_ours.txt" \
    "patch" "patch -s -o ${k}_gnu.txt ${k}_base.txt $k.patch"
  cmp -s "${k}_ours.txt" "${k}_gnu.txt" || echo "  apply-patch ($label): output differs from GNU patch" >&2
  declare "apply_$k=$last"
  prev_row "apply-patch, $label" "BIN --apply-patch $k.patch ${k}_base.txt --output ${k}_prev.txt"
done
printf '%-30s %sx (target <= 1.5x)\n' "apply-patch stray / valid" "$(ratio "$apply_s" "$apply_v")"

for k in v s; do
  label=$([[ $k == v ]] && echo valid || echo "stray byte, mixed ends")
  row "merge, $label" "$bin --merge ${k}_left.txt ${k}_base.txt ${k}_right.txt --output ${k}_merged.txt" \
    "git merge-file" "sh -c 'git merge-file -p ${k}_left.txt ${k}_base.txt ${k}_right.txt > ${k}_git.txt'"
  cmp -s "${k}_merged.txt" "${k}_git.txt" || echo "  merge ($label): output differs from git merge-file -p" >&2
  declare "merge_$k=$last"
  prev_row "merge, $label" "BIN --merge ${k}_left.txt ${k}_base.txt ${k}_right.txt --output ${k}_prev.txt"
done
printf '%-30s %sx (target <= 1.5x)\n' "merge stray / valid" "$(ratio "$merge_s" "$merge_v")"
if [[ -x /usr/bin/time ]]; then
  peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
  line="peak RSS of the valid merge: ours $(($(peak "$bin" --merge v_left.txt v_base.txt v_right.txt --output v_merged.txt) / 1024)) MiB"
  [[ -n "${PREV_BIN:-}" ]] && line+=", earlier build $(($(peak "$PREV_BIN" --merge v_left.txt v_base.txt v_right.txt --output v_prev.txt) / 1024)) MiB"
  echo "$line"
fi

read -r sv ss _ < <(alternate "sh -c '$invoke save_text_file_cmd < v_save.json'" "sh -c '$invoke save_text_file_cmd < s_save.json'")
printf '%-30s valid %8ss  stray, mixed %8ss  ratio %sx (target <= 1.5x)\n' "save of 2,000 edited lines" "$sv" "$ss" "$(ratio "$ss" "$sv")"
read -r sm _ < <(alternate "sh -c '$invoke save_text_file_cmd < s_save_matched.json'" "true")
printf '%-30s stray, mixed, lines matched (no origins) %8ss  ratio to valid %sx\n' "" "$sm" "$(ratio "$sm" "$sv")"
