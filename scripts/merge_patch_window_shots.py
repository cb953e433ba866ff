#!/usr/bin/env python3
"""Screenshots of the merge view (opened by the command line with a base) and the patch view in the real window.
Usage: xvfb-run -a dbus-run-session -- python3 scripts/merge_patch_window_shots.py BIN OUTDIR LEFT RIGHT BASE"""
import base64, json, os, socket, subprocess, sys, tempfile, time, urllib.request
app, outdir, files = sys.argv[1], sys.argv[2], sys.argv[3:]
def free_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close(); return p
port = free_port()
def wd(method, path, body=None, timeout=60):
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", method=method, data=None if body is None else json.dumps(body).encode(), headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=timeout) as r: return json.loads(r.read() or b"null")
home = tempfile.mkdtemp(prefix="pv-shots-")
os.environ.update(HOME=home, XDG_DATA_HOME=home + "/data", XDG_RUNTIME_DIR=home + "/run", XDG_CACHE_HOME=home + "/cache", LANG="C.UTF-8")
os.makedirs(home + "/run", mode=0o700)
drv = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    for _ in range(100):
        try: wd("GET", "/status", timeout=2); break
        except Exception: time.sleep(0.1)
    sid = wd("POST", "/session", {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": app, "args": ["--automation", *files]}}}})["value"]["sessionId"]
    def js(script):
        wd("POST", f"/session/{sid}/timeouts", {"script": 20000})
        return wd("POST", f"/session/{sid}/execute/async", {"script": script, "args": []})["value"]
    def shot(name):
        open(f"{outdir}/{name}.png", "wb").write(base64.b64decode(wd("GET", f"/session/{sid}/screenshot")["value"]))
    print(js("const d = arguments[arguments.length-1]; const p = () => document.querySelector('[data-test=\"text-merge\"]')?.dataset.merges > 0 ? d('merge ok') : setTimeout(p, 100); p();"))
    time.sleep(0.5); shot("window-text-merge")
    print(js("const d = arguments[arguments.length-1]; document.querySelector('.pv-topbar-mid [data-kind=\"patchApply\"]').click(); setTimeout(() => { const v = [...document.querySelectorAll('[data-test=\"patch-apply\"]')].pop(); v.querySelector('[data-test=\"sample\"]').click(); const p = () => v.querySelector('[data-test=\"hunk-card\"]') ? d('patch ok') : setTimeout(p, 100); p(); }, 800);"))
    time.sleep(1.0); shot("window-patch-apply")
    wd("DELETE", f"/session/{sid}")
finally:
    drv.terminate()
