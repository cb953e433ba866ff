#!/usr/bin/env python3
"""Real window under Xvfb (WebKitWebDriver drives it): a running window is handed a pair by a second start,
timed from that start to the pair's first rows in the page. Run inside dbus-run-session with DISPLAY set.
Usage: window_handoff.py <bin-dir> <work-dir>; prints one line per pair size."""
import json, os, shutil, signal, socket, subprocess, sys, tempfile, time, urllib.request

bin_dir, work = sys.argv[1], sys.argv[2]
app = os.path.join(bin_dir, "paravonix")


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


def pair(name, n):
    a = [f"line {i+1}: const value_{i} = compute({i}, \"text\");" for i in range(n)]
    a[0] = f"pvmarker{name} " + a[0]
    b = [l.replace("compute", "recompute") if i % 100 == 37 else l for i, l in enumerate(a)]
    paths = (os.path.join(work, f"{name}-left.txt"), os.path.join(work, f"{name}-right.txt"))
    for p, lines in zip(paths, (a, b)):
        with open(p, "w") as f:
            f.write("\n".join(lines) + "\n")
    return paths


def timed_invoke(path):
    t = time.monotonic()
    subprocess.run([os.path.join(bin_dir, "paravonix-invoke"), "read_text_file_cmd"], check=True, stdout=subprocess.DEVNULL,
                   input=json.dumps({"path": path, "encodingOverride": None, "pdfPassword": None}).encode())
    return (time.monotonic() - t) * 1000


def measure(name, n, answer_file=None):
    left, right = pair(name, n)
    home = tempfile.mkdtemp(prefix="pv-handoff-", dir=work)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_RUNTIME_DIR=os.path.join(home, "run"), XDG_CACHE_HOME=os.path.join(home, "cache"), LANG="C.UTF-8", NO_AT_BRIDGE="1")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    port = free_port()
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def wd(method, path, body=None, timeout=120):
        req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", method=method,
                                     data=None if body is None else json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return json.loads(r.read() or b"null")

    sid = None
    try:
        for _ in range(100):
            try:
                wd("GET", "/status", timeout=2)
                break
            except Exception:
                time.sleep(0.1)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": app, "args": ["--automation"]}}}}
        sid = wd("POST", "/session", caps)["value"]["sessionId"]

        def run_async(script, timeout_ms):
            wd("POST", f"/session/{sid}/timeouts", {"script": timeout_ms})
            return wd("POST", f"/session/{sid}/execute/async", {"script": script, "args": []})["value"]

        run_async("const done = arguments[arguments.length - 1];"
                  "const poll = () => document.querySelector('#app') && document.querySelector('#app').children.length"
                  " ? done(1) : setTimeout(poll, 50); poll();", 60000)
        inst = os.path.join(home, "run", "paravonix", "instance.json")
        for _ in range(200):
            if os.path.exists(inst):
                break
            time.sleep(0.05)
        time.sleep(1.0)  # the home screen settles
        t0 = time.monotonic()
        subprocess.run([app, left, right], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        seen = run_async("const done = arguments[arguments.length - 1];"
                         f"const poll = () => document.evaluate(\"//*[contains(text(),'pvmarker{name}')]\", document, null, 9, null).singleNodeValue"
                         " ? done(1) : setTimeout(poll, 10); poll();", 120000)
        took = (time.monotonic() - t0) * 1000
        result = f"{took:.0f} ms" if seen == 1 else "not seen"
        if answer_file:
            # One large answer (a file read) through the command channel, best of 3, from the page's side.
            best = run_async("const done = arguments[arguments.length - 1]; (async () => { let best = 1e9;"
                             " for (let k = 0; k < 3; k++) { const t = performance.now();"
                             f" await window.__PARAVONIX_INTERNALS__.invoke('read_text_file_cmd', {{path: {json.dumps(answer_file)}, encodingOverride: null, pdfPassword: null}});"
                             " best = Math.min(best, performance.now() - t); } done(Math.round(best)); })().catch((e) => done(String(e)));", 120000)
            result += f"; a {os.path.getsize(answer_file) / 1e6:.0f} MB file read in the page {best} ms"
            if os.path.exists(os.path.join(bin_dir, "paravonix-invoke")):
                result += f" (the command alone, process start included: {min(timed_invoke(answer_file) for _ in range(3)):.0f} ms)"
        return result
    finally:
        if sid:
            try:
                wd("DELETE", f"/session/{sid}")
            except Exception:
                pass
        driver.send_signal(signal.SIGTERM)
        driver.wait(10)
        shutil.rmtree(home, ignore_errors=True)


small = measure("small", 3)
answer = os.path.join(work, "answer.txt")
with open(answer, "w") as f:
    f.write("".join(f"line {i+1}: const value_{i} = compute({i}, \"text\"); {'y' * 200}\n" for i in range(100_000)))
# The big pair five times, each in a fresh window: its spread on one machine is wide (the page's collector).
runs = [measure("big", 100_000, answer if k == 0 else None) for k in range(5)]
times = sorted(int(r.split(" ms")[0]) for r in runs if r[0].isdigit())
spread = f"median {times[len(times) // 2]} ms ({times[0]}-{times[-1]} ms over {len(times)} runs)" if times else "not seen"
if times and len(times) < len(runs):
    spread += f", {len(runs) - len(times)} not seen"
extra = runs[0].split("; ", 1)[1] if "; " in runs[0] else ""
print(f"running window handed a pair, to its first rows: 3-line pair {small}, 100,000-line pair {spread}" + (f"; {extra}" if extra else ""))
