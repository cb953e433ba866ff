#!/usr/bin/env python3
"""Screenshots of the folder merge tab (opened by the command line with three folders and an output) and the folder
sync tab in the real window, each with a plan shown.
Usage: xvfb-run -a dbus-run-session -- python3 scripts/folder_window_shots.py BIN OUTDIR LEFT RIGHT BASE OUTPUT"""
import base64, json, os, socket, subprocess, sys, tempfile, time, urllib.request
app, outdir, left, right, base, output = sys.argv[1:7]
def free_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close(); return p
port = free_port()
def wd(method, path, body=None, timeout=60):
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", method=method, data=None if body is None else json.dumps(body).encode(), headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=timeout) as r: return json.loads(r.read() or b"null")
home = tempfile.mkdtemp(prefix="pv-shots-")
os.environ.update(HOME=home, XDG_DATA_HOME=home + "/data", XDG_RUNTIME_DIR=home + "/run", XDG_CACHE_HOME=home + "/cache", LANG="C.UTF-8")
os.makedirs(home + "/run", mode=0o700)
drv = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    for _ in range(100):
        try: wd("GET", "/status", timeout=2); break
        except Exception: time.sleep(0.1)
    sid = wd("POST", "/session", {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": app, "args": ["--automation", left, right, base, output]}}}})["value"]["sessionId"]
    def js(script, *args):
        wd("POST", f"/session/{sid}/timeouts", {"script": 30000})
        return wd("POST", f"/session/{sid}/execute/async", {"script": script, "args": list(args)})["value"]
    def shot(name):
        open(f"{outdir}/{name}.png", "wb").write(base64.b64decode(wd("GET", f"/session/{sid}/screenshot")["value"]))
    wait = "const d = arguments[arguments.length-1]; const t0 = Date.now(); const p = () => document.querySelector(SEL) ? d('seen ' + SEL) : Date.now() - t0 > 25000 ? d('timeout ' + SEL) : setTimeout(p, 100); p();"
    print(js(wait.replace("SEL", "'[data-test=\"merge-row\"]'")))
    time.sleep(0.5); shot("window-folder-merge")
    print(js("""const [l, r, d] = arguments; document.querySelector('.pv-topbar-mid [data-kind="folderSync"]').click();
      setTimeout(() => { const v = [...document.querySelectorAll('[data-test="folder-sync"]')].pop();
        const set = (sel, val, ev) => { const el = v.querySelector(sel); el.value = val; el.dispatchEvent(new Event(ev)); };
        set('[data-test="sync-left"]', l, 'input'); set('[data-test="sync-right"]', r, 'input'); set('[data-test="sync-preset"]', 'mirrorLeftToRight', 'change');
        const t0 = Date.now(); const p = () => v.querySelector('[data-test="sync-row"]') ? d('sync ok') : Date.now() - t0 > 25000 ? d('sync timeout') : setTimeout(p, 100); p(); }, 800);""", left, right))
    time.sleep(0.5); shot("window-folder-sync")
    wd("DELETE", f"/session/{sid}")
finally:
    drv.terminate()
    drv.wait(timeout=10)
