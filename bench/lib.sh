# Timing helpers the bench scripts share; each script sources this file: . "$(dirname "$0")/lib.sh"

secs() {  # wall time of one run of "$@" (its output and failure ignored), in seconds
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  t1=$(date +%s.%N)
  python3 -c "print(f'{$t1 - $t0:.3f}')"
}

best_of_runs() {  # runs: best wall time of that many runs of "$@", in seconds (BENCH_STDIN: a file for its standard input)
  python3 - "$@" <<'PY'
import os, subprocess, sys, time
runs, cmd = int(sys.argv[1]), sys.argv[2:]
best = None
src = os.environ.get("BENCH_STDIN")
for _ in range(runs):
    stdin = open(src, "rb") if src else subprocess.DEVNULL
    t = time.perf_counter()
    subprocess.run(cmd, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    d = time.perf_counter() - t
    if src: stdin.close()
    best = d if best is None else min(best, d)
print(f"{best:.4f}")
PY
}

# Ours and a peer run in turn, RUNS times each (default 7), so both meet the same load on a shared machine; each
# sample is REPEAT runs back to back (default 1), for programs that end in milliseconds. Prints
# "ours_median peer_median load" (seconds per run; the load is the 1-minute average as the runs began). Usage:
#   read -r o p l < <(alternate "<our command line>" "<peer command line>")   (split as a shell would, no shell run)
alternate() {
  python3 - "$1" "$2" "${RUNS:-7}" "${REPEAT:-1}" <<'PY'
import shlex, statistics, subprocess, sys, time
ours, peer = shlex.split(sys.argv[1]), shlex.split(sys.argv[2])
runs, repeat = int(sys.argv[3]), int(sys.argv[4])
load = open("/proc/loadavg").read().split()[0]
t = {0: [], 1: []}
for _ in range(runs):
    for k, cmd in ((0, ours), (1, peer)):
        s = time.perf_counter()
        for _ in range(repeat):
            subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        t[k].append((time.perf_counter() - s) / repeat)
print(f"{statistics.median(t[0]):.5f} {statistics.median(t[1]):.5f} {load}")
PY
}

# One line of an alternating measure: label, ours, peer name, peer, load, target ratio.
print_ratio() {
  printf '%-34s ours %8ss  %-12s %8ss  ratio %sx (target <= %s)  load %s\n' "$1" "$2" "$3" "$4" "$(ratio "$2" "$4")" \
    "$6" "$5"
}

ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }  # $1 / $2, two decimals
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
warm() { find "$@" -type f -exec cat {} + >/dev/null; }  # the page cache filled with the files below "$@"

# A virtual X server for a real-window measure: sets xvfb_pid and xvfb_display; $1 is a folder for its files.
xvfb_start() {
  local fd; fd=$(mktemp "$1/fd.XXXX")
  Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp 3>"$fd" 2>/dev/null & xvfb_pid=$!
  for _ in $(seq 50); do [[ -s "$fd" ]] && break; sleep 0.1; done
  xvfb_display=":$(head -1 "$fd")"
}

# Milliseconds from t0 (date +%s%N) until the screen area `crop` (WxH+X+Y) on display $1 shows dark marks on a light
# background, sampled up to 600 times; nothing when it never does.
painted_ms() {  # display, crop, t0
  local m
  for _ in $(seq 600); do
    m=$(DISPLAY="$1" import -window root -crop "$2" -colorspace gray -format '%[fx:minima] %[fx:maxima]' info: 2>/dev/null)
    if [[ -n "$m" ]] && awk -v s="$m" 'BEGIN{split(s,a," "); exit !(a[1] < 0.6 && a[2] > 0.9)}'; then
      echo $(( ($(date +%s%N) - $3) / 1000000 ))
      return
    fi
  done
}

# The build folder (the first argument, else build) as $build, its program as $bin, and a work folder $work removed
# at exit. Stops the script when the program is not built.
bench_begin() {
  build=$(cd "${1:-$root/build}" && pwd)
  bin=$build/bin/paravonix
  [ -x "$bin" ] || { echo "missing $bin: build it first" >&2; exit 1; }
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
}
