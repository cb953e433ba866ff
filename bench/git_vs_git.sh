#!/usr/bin/env bash
# Times compare_git_refs_cmd and export_git_diff_patch_cmd through paravonix-invoke against git itself on a
# generated history (bench/git_history.py: 20,000 files, 2,000 commits with renames), in one run, and prints
# the ratios (ours / git; at or under 1.3 is the target).
# Usage: bench/git_vs_git.sh [build-dir]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
invoke=$build/bin/paravonix-invoke
[ -x "$invoke" ] || { echo "missing $invoke: build paravonix-invoke first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data"
mkdir -p "$work/data" "$work/repo"
repo=$work/repo
git -C "$repo" init -q -b main
python3 "$root/bench/git_history.py" | git -C "$repo" fast-import --quiet
git -C "$repo" checkout -q main
first=$(git -C "$repo" rev-list --max-parents=0 HEAD)

# Ours and git alternate, 7 runs each, so both see the same load on a shared machine; the best of each is kept.
# Both write their output to a file, as an export does: git skips nothing then, and /dev/null would let its
# writes cost nothing while ours still cross a pipe.
pair_best() {  # args file, our command, then git's arguments; prints "ours git"
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
args, cmd, invoke, repo, sink = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
git = ["git", "-C", repo] + sys.argv[6:]
best = [None, None]
cpu = [None, None]
def once(argv, stdin_path):
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    with open(sink, "wb") as out:
        r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
        t = time.perf_counter()
        p = subprocess.run(argv, stdin=stdin, stdout=out, stderr=subprocess.PIPE)
        d = time.perf_counter() - t
        r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    if stdin_path: stdin.close()
    if p.returncode != 0: sys.exit(f"failed: {argv}: {p.stderr.decode()[:300]}")
    return d, (r1.ru_utime + r1.ru_stime) - (r0.ru_utime + r0.ru_stime)
for _ in range(7):
    for i, (argv, src) in enumerate([([invoke, cmd], args), (git, None)]):
        d, c = once(argv, src)
        best[i] = d if best[i] is None else min(best[i], d)
        cpu[i] = c if cpu[i] is None else min(cpu[i], c)
print(f"{best[0]:.4f} {best[1]:.4f} {cpu[0] / cpu[1]:.2f}")
PY
}

# The CPU ratio (processor time of the whole process tree, best of each) holds steadier on a loaded machine.
printf '%-34s %9s %9s %7s %9s\n' case ours git ratio cpu-ratio
run_case() {  # name, command, left, right, git arguments...
  local name=$1 cmd=$2 left=$3 right=$4
  shift 4
  printf '{"repoRoot":"%s","leftRef":"%s","rightRef":"%s"}' "$repo" "$left" "$right" >"$work/args.json"
  "$invoke" "$cmd" <"$work/args.json" >"$work/out.json" || { echo "$cmd failed: $(head -c 300 "$work/out.json")" >&2; exit 1; }
  local o g c
  read -r o g c < <(pair_best "$work/args.json" "$cmd" "$invoke" "$repo" "$work/sink" "$@")
  printf '%-34s %9s %9s %7s %9s\n' "$name" "$o" "$g" "$(python3 -c "print(f'{$o/$g:.2f}')")" "$c"
}
run_case "compare root..HEAD" compare_git_refs_cmd "$first" HEAD diff --stat "$first" HEAD
run_case "compare HEAD~1500..HEAD~500" compare_git_refs_cmd HEAD~1500 HEAD~500 diff --stat HEAD~1500 HEAD~500
run_case "patch root..HEAD" export_git_diff_patch_cmd "$first" HEAD diff "$first" HEAD
run_case "patch HEAD~1500..HEAD~500" export_git_diff_patch_cmd HEAD~1500 HEAD~500 diff HEAD~1500 HEAD~500

# The command line's patch export of two refs far apart (bench/git_two_refs.py: 5,910 files changed) against
# `git diff A..B` into a file; ours writes its report file itself.
two=$work/two
git init -q -b main "$two"
python3 "$root/bench/git_two_refs.py" | git -C "$two" fast-import --quiet
git -C "$two" checkout -q main
cli=$build/bin/paravonix
read -r o g c < <(python3 - "$cli" "$two" "$work" <<'PY'
import resource, subprocess, sys, time
cli, repo, work = sys.argv[1:4]
runs = [[cli, "--kind", "git", "--report", f"{work}/cli.patch", repo, "HEAD~1..HEAD"], ["git", "-C", repo, "diff", "HEAD~1..HEAD"]]
best, cpu = [None, None], [None, None]
for _ in range(7):
    for i, argv in enumerate(runs):
        with open(f"{work}/sink", "wb") as out:
            r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
            t = time.perf_counter()
            p = subprocess.run(argv, stdout=out if i else subprocess.DEVNULL, stderr=subprocess.PIPE)
            d = time.perf_counter() - t
            r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
        if p.returncode != 0: sys.exit(f"failed: {argv}: {p.stderr.decode()[:300]}")
        c = (r1.ru_utime + r1.ru_stime) - (r0.ru_utime + r0.ru_stime)
        best[i] = d if best[i] is None else min(best[i], d)
        cpu[i] = c if cpu[i] is None else min(cpu[i], c)
print(f"{best[0]:.4f} {best[1]:.4f} {cpu[0] / cpu[1]:.2f}")
PY
)
cmp -s "$work/cli.patch" "$work/sink" || echo "cli patch differs from git diff" >&2
printf '%-34s %9s %9s %7s %9s\n' "cli --report x.patch HEAD~1..HEAD" "$o" "$g" "$(python3 -c "print(f'{$o/$g:.2f}')")" "$c"
