#!/usr/bin/env python3
"""A git fast-import stream of two commits on main far apart: 6,000 source-like files, then 5,600 of them
edited in a few places, 100 deleted, 100 added, 100 renamed (half unchanged, half edited), a few binary
files changed, renamed and made executable. Deterministic; no network."""
import random
import sys

rnd = random.Random(36)
out = sys.stdout.buffer
WORDS = "alpha beta gamma delta value count index node result token buffer stream parse emit check".split()


def line(i, j):
    w = WORDS[(i * 7 + j) % len(WORDS)]
    return f"    const {w}_{j} = compute_{w}({i}, {j}, \"{WORDS[j % len(WORDS)]}\"); // line {j}\n"


def text(i, n):
    return f"// file {i}\nexport function f{i}() {{\n" + "".join(line(i, j) for j in range(n)) + "}\n"


def blob(data):
    if isinstance(data, str):
        data = data.encode()
    out.write(b"data %d\n" % len(data) + data + b"\n")


def commit(when, msg, ops):
    out.write(b"commit refs/heads/main\n")
    out.write(b"committer Bench <bench@invalid> %d +0000\n" % when)
    blob(msg)
    for op in ops:
        out.write(op)


files = {f"src/mod{i // 100:02d}/file{i:05d}.ts": text(i, 40 + (i * 13) % 80) for i in range(6000)}
bins = {f"assets/img{i:02d}.bin": bytes(rnd.randrange(256) for _ in range(3000)) + b"\0" for i in range(20)}


def modify(path, data, mode=b"100644"):
    if isinstance(data, str):
        data = data.encode()
    return b"M " + mode + b" inline " + path.encode() + b"\ndata %d\n" % len(data) + data + b"\n"


commit(1_600_000_000, "first", [modify(p, d) for p, d in {**files, **bins}.items()])
ops = []
names = sorted(files)
for k, p in enumerate(names):
    if k < 100:
        ops.append(b"D " + p.encode() + b"\n")
    elif k < 150:
        ops.append(b"D " + p.encode() + b"\n")
        ops.append(modify(p.replace("src/", "moved/"), files[p]))
    elif k < 200:
        lines = files[p].splitlines(keepends=True)
        lines[5] = "    // edited after the move\n"
        ops.append(b"D " + p.encode() + b"\n")
        ops.append(modify(p.replace("src/", "moved/"), "".join(lines)))
    elif k < 5800:
        lines = files[p].splitlines(keepends=True)
        for at in (3, len(lines) // 2, len(lines) - 3):
            lines[at] = lines[at].replace("compute_", "recompute_")
        lines.insert(len(lines) // 3, "    // a new line\n")
        ops.append(modify(p, "".join(lines)))
for i in range(100):
    ops.append(modify(f"added/new{i:03d}.ts", text(10_000 + i, 30)))
for k, (p, d) in enumerate(sorted(bins.items())):
    if k < 5:
        ops.append(modify(p, d[::-1]))
    elif k < 8:
        ops.append(b"D " + p.encode() + b"\n")
        ops.append(modify(p.replace("assets/", "renamed-assets/"), d))
    elif k < 10:
        ops.append(modify(p, d, b"100755"))
commit(1_600_086_400, "second", ops)
