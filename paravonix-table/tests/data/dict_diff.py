#!/usr/bin/python3
# Peer for the keyed table compare: writes a pair of CSV files (quotes, line breaks inside cells, CRLF,
# shuffled rows and columns) into the folder given, then prints what python's csv module and a dict diff
# make of them as JSON: key order, statuses, unequal columns per key and the counts.
import csv
import json
import os
import random
import sys

out, seed, rows = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rnd = random.Random(seed)
cols = ["id", "name", "note", "qty", "city"]

def cell(i, c):
    if c == "id":
        return f"k{i}"
    pick = rnd.random()
    if pick < 0.1:
        return f'say "hi" {i}'
    if pick < 0.2:
        return f"line one\nline two {i}"
    if pick < 0.3:
        return f"a,b;{i}"
    if pick < 0.35:
        return ""
    return f"{c}-{rnd.randint(0, 50)}"

left = [{c: cell(i, c) for c in cols} for i in range(rows)]
right = []
for r in left:
    if rnd.random() < 0.05:
        continue  # left only
    r2 = dict(r)
    if rnd.random() < 0.1:
        r2[rnd.choice(cols[1:])] = "changed"
    right.append(r2)
for i in range(rows, rows + rows // 20):
    right.append({c: cell(i, c) for c in cols})  # right only
rnd.shuffle(right)
rcols = cols[:]
rnd.shuffle(rcols)
with open(os.path.join(out, "left.csv"), "w", newline="", encoding="utf-8") as f:
    w = csv.DictWriter(f, cols, lineterminator="\n")
    w.writeheader()
    w.writerows(left)
with open(os.path.join(out, "right.csv"), "w", newline="", encoding="utf-8") as f:
    w = csv.DictWriter(f, rcols, lineterminator="\r\n")
    w.writeheader()
    w.writerows(right)

def read(name):
    with open(os.path.join(out, name), newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f))

L, R = read("left.csv"), read("right.csv")
lmap = {r["id"]: r for r in L}
rmap = {r["id"]: r for r in R}
order = [r["id"] for r in L] + [r["id"] for r in R if r["id"] not in lmap]
stats = {"same": 0, "diff": 0, "leftOnly": 0, "rightOnly": 0, "diffCells": 0}
result = []
for k in order:
    if k in lmap and k in rmap:
        bad = sorted(c for c in cols if lmap[k][c] != rmap[k][c])
        st = "diff" if bad else "same"
        stats["diffCells"] += len(bad)
    else:
        bad = []
        st = "leftOnly" if k in lmap else "rightOnly"
    stats[st] += 1
    result.append({"key": k, "status": st, "unequal": bad})
print(json.dumps({"rows": result, "stats": stats}))
