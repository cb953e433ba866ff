#!/usr/bin/env python3
"""Writes a git fast-import stream: 20,000 files in one root commit, then 1,999 commits that each edit
40 files and rename 2. Deterministic, so every run benchmarks the same history.
Usage: git_history.py | git fast-import --quiet"""
import random
import sys

FILES, COMMITS, EDITS, RENAMES = 20_000, 2_000, 40, 2
rng = random.Random(24)
out = sys.stdout.buffer
names = [f"d{i % 200:03}/f{i:05}.txt" for i in range(FILES)]
contents = {n: [f"{n} line {k} {rng.random():.6f}\n" for k in range(12)] for n in names}
mark = 0


def blob(text):
    global mark
    mark += 1
    data = text.encode()
    out.write(b"blob\nmark :%d\ndata %d\n" % (mark, len(data)) + data + b"\n")
    return mark


def commit(n, ops):
    msg = f"commit {n}\n".encode()
    out.write(b"commit refs/heads/main\n")
    out.write(b"committer Bench <b@example.com> %d +0000\n" % (1_600_000_000 + n * 60))
    out.write(b"data %d\n" % len(msg) + msg)
    for op in ops:
        out.write(op.encode() + b"\n")
    out.write(b"\n")


ops = [f"M 100644 :{blob(''.join(contents[n]))} {n}" for n in names]
commit(0, ops)
for c in range(1, COMMITS):
    ops = []
    for _ in range(RENAMES):
        i = rng.randrange(len(names))
        old = names[i]
        new = f"d{rng.randrange(200):03}/r{c:04}_{i:05}.txt"
        ops.append(f"R {old} {new}")
        contents[new] = contents.pop(old)
        names[i] = new
    for i in rng.sample(range(len(names)), EDITS):
        n = names[i]
        lines = contents[n]
        lines[rng.randrange(len(lines))] = f"edit {c} {rng.random():.6f}\n"
        if rng.random() < 0.3:
            lines.append(f"added {c}\n")
        ops.append(f"M 100644 :{blob(''.join(lines))} {n}")
    commit(c, ops)
