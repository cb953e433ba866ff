#!/usr/bin/env bash
# Keyed compare of two 200,000-row CSVs (1 % changed, rows shuffled) through paravonix-invoke against
# python's csv module with a dict diff and against daff --id; then loading a 100,000-row XLSX against
# openpyxl in read-only mode. Prints each time and the ratios. Run by hand (bench/run.sh calls it).
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/.." && pwd)/build}
invoke="$build/bin/paravonix-invoke"
py=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data"

"$py" - "$work" <<'PY'
import csv, random, sys, os
out = sys.argv[1]
rnd = random.Random(7)
rows = [[f"k{i}", f"name {i}", str(rnd.randint(0, 10**6)), f"city {i % 97}", f"note, \"q\" {i}"] for i in range(200000)]
right = [list(r) for r in rows]
for r in rnd.sample(right, 2000):
    r[2] = "changed"
rnd.shuffle(right)
for name, data in (("left.csv", rows), ("right.csv", right)):
    with open(os.path.join(out, name), "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["id", "name", "qty", "city", "note"])
        w.writerows(data)
import openpyxl
wb = openpyxl.Workbook(write_only=True)
ws = wb.create_sheet("Data")
ws.append(["id", "name", "qty", "flag"])
for i in range(100000):
    ws.append([i, f"name {i}", i * 0.5, i % 2 == 0])
wb.save(os.path.join(out, "big.xlsx"))
PY

cat > "$work/dict_diff.py" <<'PY'
import csv, sys
def load(p):
    with open(p, newline="", encoding="utf-8") as f:
        r = csv.DictReader(f)
        return {row["id"]: row for row in r}
l, r = load(sys.argv[1]), load(sys.argv[2])
same = diff = cells = 0
for k, row in l.items():
    o = r.get(k)
    if o is None:
        continue
    bad = sum(1 for c in row if row[c] != o.get(c))
    if bad:
        diff += 1
        cells += bad
    else:
        same += 1
print(same, diff, cells, len(set(l) - set(r)), len(set(r) - set(l)))
PY

secs() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null; t1=$(date +%s.%N); echo "$t1 - $t0" | bc; }
best() { local b=""; for _ in 1 2 3; do local s; s=$(secs "$@"); if [[ -z "$b" ]] || (( $(echo "$s < $b" | bc) )); then b=$s; fi; done; echo "$b"; }

args="{\"leftPath\":\"$work/left.csv\",\"rightPath\":\"$work/right.csv\",\"options\":{\"keyColumns\":[0],\"alignByHeader\":true}}"
ours=$(best "$invoke" compare_table_files_cmd "$args")
python=$(best "$py" "$work/dict_diff.py" "$work/left.csv" "$work/right.csv")
echo "keyed compare 200k rows: paravonix ${ours}s, python csv+dict ${python}s, ratio $(echo "scale=3; $ours / $python" | bc)x (target <= 0.25x)"

daff_dir="$work/daff"
if npm install --prefix "$daff_dir" daff --no-audit --no-fund >/dev/null 2>&1; then
  daff_t=$(secs node "$daff_dir/node_modules/daff/bin/daff.js" --id id --output "$work/daff.out" "$work/left.csv" "$work/right.csv")
  echo "keyed compare 200k rows: daff --id ${daff_t}s, ratio $(echo "scale=3; $ours / $daff_t" | bc)x (target <= 0.1x)"
else
  echo "daff could not be installed from npm: skipped"
fi

xargs_json="{\"leftPath\":\"$work/big.xlsx\",\"rightPath\":\"$work/big.xlsx\",\"options\":{\"keyColumns\":[]}}"
load2=$(best "$invoke" compare_table_files_cmd "$xargs_json")
opx=$(best "$py" -c "import openpyxl,sys; wb=openpyxl.load_workbook(sys.argv[1], read_only=True); [c.value for r in wb.active.iter_rows() for c in r]" "$work/big.xlsx")
echo "100k-row XLSX: paravonix loads both sides and compares in ${load2}s, openpyxl read-only reads one in ${opx}s, ratio per load $(echo "scale=3; $load2 / 2 / $opx" | bc)x (target <= 0.1x)"
