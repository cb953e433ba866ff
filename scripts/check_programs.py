#!/usr/bin/python3
"""Checks that every program the build, the tests, the fuzz smoke run and the benchmarks start is on PATH and comes
from a package that scripts/packages.txt installs, and that the test sources start no program the list lacks.

A gap then fails here in one line ("missing program X (package Y)") instead of as a test failure far later."""
import os
import re
import shutil
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)


def listed(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if line:
                rows.append((n, line.split()))
    return rows


def essential(package):
    """Packages every Debian system has (Essential, or priority required) need no line in packages.txt."""
    try:
        out = subprocess.run(["dpkg-query", "-W", "-f=${Essential} ${Priority}", package],
                             capture_output=True, text=True, timeout=30).stdout
    except (OSError, subprocess.TimeoutExpired):
        return False
    return out.startswith("yes") or out.endswith("required")


# Literal program names in the sources that start processes: C++ process specs, Node's child_process calls, Python's
# subprocess lists. Shell lines inside strings are not parsed; the list covers them by hand.
SOURCE_FORMS = [
    re.compile(r'\.?program\s*=\s*"([^"]+)"'),
    re.compile(r"\b(?:spawnSync|execFileSync|spawn|execFile)\(\s*['\"`]([^'\"`$]+)['\"`]"),
    re.compile(r"\bsubprocess\.(?:run|Popen|check_output|check_call|call)\(\s*\[\s*['\"]([^'\"]+)['\"]"),
]
SOURCE_DIRS = ["app", "tools", "bench", "fuzz", "scripts", "ui/tests", "ui/e2e", "ui/scripts"] + [
    d for d in os.listdir(root) if d.startswith("paravonix-")]
SOURCE_EXT = (".cpp", ".hpp", ".ts", ".mjs", ".js", ".py")


def started_in_sources():
    found = {}
    for d in SOURCE_DIRS:
        for base, dirs, files in os.walk(os.path.join(root, d)):
            dirs[:] = [x for x in dirs if x != "node_modules"]
            for name in files:
                if not name.endswith(SOURCE_EXT):
                    continue
                path = os.path.join(base, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for form in SOURCE_FORMS:
                    for m in form.finditer(text):
                        found.setdefault(os.path.basename(m.group(1)), os.path.relpath(path, root))
    return found


def main():
    packages = {row[0] for _, row in listed(os.path.join(here, "packages.txt"))}
    programs = {}
    absent_on_purpose = set()
    bad = []
    for n, row in listed(os.path.join(here, "programs.txt")):
        if row[0] == "absent":  # names that tests start to see the failure of a missing program
            absent_on_purpose.update(row[1:])
            continue
        if len(row) != 2:
            bad.append(f"scripts/programs.txt:{n}: want 'program package'")
            continue
        program, package = row
        programs[os.path.basename(program)] = package
        found = os.access(program, os.X_OK) if program.startswith("/") else shutil.which(program)
        if not found:
            bad.append(f"missing program {program} (package {package})")
        elif package not in packages and not essential(package):
            bad.append(f"program {program} comes from package {package}, which scripts/packages.txt does not list")
    for program, where in sorted(started_in_sources().items()):
        if program not in programs and program not in absent_on_purpose and program not in ("paravonix", "paravonix-invoke"):
            bad.append(f"unlisted program {program} (started in {where}): add it to scripts/programs.txt")
    for line in bad:
        print(line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
