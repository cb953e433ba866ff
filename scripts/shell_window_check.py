#!/usr/bin/env python3
"""Drives the real desktop window under Xvfb: WebKitWebDriver for the page, socat for the instance protocol."""
import base64, json, os, shutil, signal, socket, subprocess, sys, tempfile, time, urllib.error, urllib.parse, urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from driven_window import DrivenWindow, free_port, own_home, poll, start_xvfb, two_texts  # noqa: E402

bin_dir = sys.argv[1]
shot_path = sys.argv[2] if len(sys.argv) > 2 else None
app = os.path.join(bin_dir, "paravonix")
passed = failed = 0


def check(name, ok, detail=""):
    global passed, failed
    if ok:
        passed += 1
        print(f"ok   {name}")
    else:
        failed += 1
        print(f"FAIL {name} {detail}")


def wd(method, path, body=None, timeout=30):
    req = urllib.request.Request(f"http://127.0.0.1:{wd_port}{path}", method=method,
                                 data=None if body is None else json.dumps(body).encode(),
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=timeout) as r:
        return json.loads(r.read() or b"null")


def run_async(script, timeout_ms=5000):
    wd("POST", f"/session/{sid}/timeouts", {"script": timeout_ms})
    try:
        return wd("POST", f"/session/{sid}/execute/async", {"script": script, "args": []})["value"]
    except urllib.error.HTTPError as e:
        return {"webdriverError": json.loads(e.read() or b"{}")}


def socat(line, port):
    r = subprocess.run(["socat", "-t", "2", "-", f"TCP:127.0.0.1:{port}"], input=line.encode(),
                       capture_output=True, timeout=10)
    return r.stdout.decode()


home, env = own_home("pv-shell-")
os.environ.update(env)

# Command-line texts first: no window is involved.
r = subprocess.run([app, "--version"], capture_output=True, text=True, timeout=20)
check("--version", r.returncode == 0 and r.stdout == "Paravonix 1.5.0\n", repr(r.stdout))
r = subprocess.run([app, "--help"], capture_output=True, text=True, timeout=20)
check("--help", r.returncode == 0 and r.stdout.startswith("Paravonix command line\n\nGUI:\n")
      and r.stdout.endswith("--conflict-policy fail\n") and not r.stdout.endswith("\n\n"), repr(r.stdout[-80:]))
r = subprocess.run([app, "--help", "--bogus"], capture_output=True, text=True, timeout=20)
check("bad option exits 2", r.returncode == 2 and r.stderr.startswith("Paravonix: unknown option '--bogus'\n\nParavonix command line\n"),
      f"{r.returncode} {r.stderr[:60]!r}")
r = subprocess.run([app, "-q", "--report"], capture_output=True, text=True, timeout=20)
check("missing value exits 2", r.returncode == 2 and r.stderr.startswith("Paravonix: missing value for --report\n"), r.stderr[:60])

# A saved geometry is restored at start.
os.makedirs(os.path.join(home, "data", "paravonix"))
with open(os.path.join(home, "data", "paravonix", "window_state.json"), "w") as f:
    json.dump({"width": 1100, "height": 750, "x": 30, "y": 20, "maximized": False}, f)

wd_port = free_port()
driver = subprocess.Popen(["WebKitWebDriver", f"--port={wd_port}"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
sid = None
try:
    for _ in range(100):
        try:
            wd("GET", "/status", timeout=2)
            break
        except Exception:
            time.sleep(0.1)
    t0 = time.monotonic()
    caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": app, "args": ["--automation"]}}}}
    sid = wd("POST", "/session", caps, timeout=60)["value"]["sessionId"]
    ready = run_async("const done = arguments[arguments.length - 1];"
                      "const poll = () => document.querySelector('#app') && document.querySelector('#app').children.length"
                      " ? done(location.href) : setTimeout(poll, 50); poll();", 20000)
    startup = time.monotonic() - t0
    check("window shows the embedded interface", ready == "paravonix://app/index.html", repr(ready))
    print(f"info start to interface shown: {startup * 1000:.0f} ms")

    size = run_async("arguments[arguments.length - 1]([window.innerWidth, window.innerHeight]);")
    check("saved window size is restored", size == [1100, 750], repr(size))
    info = run_async("const done = arguments[arguments.length - 1];"
                     "window.__PARAVONIX_INTERNALS__.invoke('get_app_info_cmd', {}).then(done, (e) => done({err: e}));")
    check("invoke('get_app_info_cmd') resolves", isinstance(info, dict) and info.get("version") == "1.5.0"
          and info.get("platform") == "linux" and info.get("workspaceDir") == os.path.join(home, "data", "paravonix"), repr(info))
    unknown = run_async("const done = arguments[arguments.length - 1];"
                        "window.__PARAVONIX_INTERNALS__.invoke('get_app_info', {}).then(done, (e) => done({err: e}));")
    check("unknown command is rejected", unknown == {"err": "Command get_app_info not found"}, repr(unknown))
    bad_arg = run_async("const done = arguments[arguments.length - 1];"
                        "window.__PARAVONIX_INTERNALS__.invoke('open_external_url_cmd', {url: 'http://x.y'}).then(done, (e) => done({err: e}));")
    check("command error text reaches the page", bad_arg == {"err": "仅允许打开 https:// 链接 / Only https:// URLs are permitted"}, repr(bad_arg))
    wrong = run_async("const done = arguments[arguments.length - 1];"
                      "window.__PARAVONIX_INTERNALS__.invoke('get_app_info_cmd', {}, 'wrong-key-wrong-key!')"
                      ".then(() => done('answered'), () => done('rejected')); setTimeout(() => done('no answer'), 1500);")
    check("a call with a wrong key gets no answer", wrong == "no answer", repr(wrong))

    # A large answer (3.5 MB of text with quotes, backslashes, tabs and characters outside the BMP) arrives intact.
    big_path = os.path.join(home, "big.txt")
    big_text = "".join(f"{i}\t\"q\" \\ é 中文 \U0001F600 {'x' * (i % 50)}\n" for i in range(60000))
    with open(big_path, "w", encoding="utf-8", newline="") as f:
        f.write(big_text)
    hash_js = "const h = (s) => { let a = 2166136261; for (let i = 0; i < s.length; i++) a = Math.imul(a ^ s.charCodeAt(i), 16777619) >>> 0; return a; };"
    def fnv(s):
        a = 2166136261
        b = s.encode("utf-16-le")
        for i in range(0, len(b), 2):
            a = ((a ^ (b[i] | b[i + 1] << 8)) * 16777619) & 0xFFFFFFFF
        return a
    big = run_async("const done = arguments[arguments.length - 1];" + hash_js +
                    f"window.__PARAVONIX_INTERNALS__.invoke('read_text_file_cmd', {{path: {json.dumps(big_path)}, encodingOverride: null, pdfPassword: null}})"
                    ".then((d) => done({len: d.content.length, hash: h(d.content), lines: d.lineCount}), (e) => done({err: String(e)}));", 60000)
    # The count takes the empty line after the final line feed, as the editor shows it.
    check("a large answer arrives intact", big == {"len": len(big_text.encode("utf-16-le")) // 2, "hash": fnv(big_text), "lines": 60001},
          repr(big)[:300])

    # A large text the page was handed goes back by its number (and a changed copy whole): the diff is the one the
    # command gives for the texts themselves.
    edited = big_text.replace("\t\"q\"", "\t'q'", 40)
    seen = run_async("const done = arguments[arguments.length - 1]; const I = window.__PARAVONIX_INTERNALS__;"
                     f"I.invoke('read_text_file_cmd', {{path: {json.dumps(big_path)}, encodingOverride: null, pdfPassword: null}})"
                     f".then((d) => I.invoke('diff_texts_cmd', {{left: d.content, right: {json.dumps(edited)} + d.content.slice(0, 7), options: null}}))"
                     ".then((r) => done({rows: r.rows.length, stats: r.stats, hunk: r.hunks[0]}), (e) => done({err: String(e)}));", 60000)
    plain = json.loads(subprocess.run([os.path.join(bin_dir, "paravonix-invoke"), "diff_texts_cmd"], capture_output=True, timeout=60,
                                      input=json.dumps({"left": big_text, "right": edited + big_text[:7], "options": None}).encode()).stdout)
    check("a kept text sent back by its number diffs as itself", isinstance(seen, dict) and seen.get("stats", {}).get("changedLines", 0) > 0
          and seen == {"rows": len(plain["rows"]), "stats": plain["stats"], "hunk": plain["hunks"][0]}, repr(seen)[:300])

    # A compare sent with the two reads it needs, before they are answered: it runs on their kept texts; one whose
    # read kept nothing (a small file) is handed back to be asked for with the texts.
    small_path = os.path.join(home, "small.txt")
    with open(small_path, "w") as f:
        f.write("a\nb\n")
    edited_path = os.path.join(home, "edited.txt")
    with open(edited_path, "w", encoding="utf-8", newline="") as f:
        f.write(edited + big_text[:7])
    linked = run_async("const done = arguments[arguments.length - 1]; const I = window.__PARAVONIX_INTERNALS__;"
                       "const read = (path, tag) => I.invoke('read_text_file_cmd', {path, encodingOverride: null, pdfPassword: null}, undefined, {tag});"
                       f"read({json.dumps(big_path)}, 'l1'); read({json.dumps(edited_path)}, 'r1'); read({json.dumps(small_path)}, 's1');"
                       "const diff = (l, r) => I.invoke('diff_texts_cmd', {left: null, right: null, options: null}, undefined, {after: {left: l, right: r}});"
                       "Promise.all([diff('l1', 'r1'), diff('l1', 's1').then(() => 'answered', (e) => String(e)), diff('l1', 'none').then(() => 'answered', (e) => String(e))])"
                       ".then(([r, small, none]) => done({rows: r.rows.length, stats: r.stats, hunk: r.hunks[0], small, none}), (e) => done({err: String(e)}));", 60000)
    check("a compare linked to its reads runs on their texts; one without kept texts is sent back",
          linked == {"rows": len(plain["rows"]), "stats": plain["stats"], "hunk": plain["hunks"][0], "small": "resend", "none": "resend"},
          repr(linked)[:300])

    shot = wd("GET", f"/session/{sid}/screenshot")["value"]
    if shot_path:
        with open(shot_path, "wb") as f:
            f.write(base64.b64decode(shot))
    check("screenshot of the window", len(base64.b64decode(shot)) > 10000)

    inst_file = os.path.join(home, "run", "paravonix", "instance.json")
    inst = json.load(open(inst_file))
    mode = os.stat(inst_file).st_mode & 0o777
    check("instance.json is private", mode == 0o600 and (os.stat(os.path.dirname(inst_file)).st_mode & 0o777) == 0o700, oct(mode))
    pong = socat("PING\n", inst["port"])
    check("PING answers with the pid", pong == f"PARAVONIX_PONG {inst['pid']}\n", repr(pong))

    run_async("const done = arguments[arguments.length - 1]; window.__got = [];"
              "window.__PARAVONIX_INTERNALS__.listen('paravonix://open-compare', (p) => window.__got.push(p)).then(() => done(1));")
    args = {"kind": "textCompare", "leftPath": "/tmp/a.txt", "rightPath": "/tmp/b.txt", "basePath": None, "outputPath": None}
    reply = socat(json.dumps({"kind": "openCompare", "token": inst["token"], "args": args}, separators=(",", ":")) + "\n", inst["port"])
    check("forwarded compare is answered OK", reply == "OK\n", repr(reply))
    denied = socat(json.dumps({"kind": "openCompare", "token": "x" * 36, "args": args}) + "\n", inst["port"])
    check("wrong token is DENIED", denied == "DENIED\n", repr(denied))

    os.makedirs(os.path.join(home, "l"))
    os.makedirs(os.path.join(home, "r"))
    r = subprocess.run([app, os.path.join(home, "l"), os.path.join(home, "r")], capture_output=True, timeout=20)
    check("a second start with two paths forwards and exits 0", r.returncode == 0, str(r.returncode))
    got = run_async("const done = arguments[arguments.length - 1];"
                    "const poll = () => window.__got.length >= 2 ? done(window.__got) : setTimeout(poll, 50); poll();")
    check("events reach the page", isinstance(got, list) and len(got) == 2 and got[0] == args
          and got[1].get("kind") == "folderCompare" and got[1].get("leftPath") == os.path.join(home, "l"), repr(got))

    # A 10 MB one-line pair handed over by a second start: its first characters and "1 hunk" show within 10 s.
    long_a = base64.b64encode(os.urandom(7_500_000)).decode()
    long_b = long_a[:5_000_000] + ("R" if long_a[5_000_000] == "Q" else "Q") + long_a[5_000_001:]
    long_paths = [os.path.join(home, "long-a.txt"), os.path.join(home, "long-b.txt")]
    for path, text in zip(long_paths, [long_a, long_b]):
        with open(path, "w") as f:
            f.write(text)
    t_long = time.monotonic()
    r = subprocess.run([app, *long_paths], capture_output=True, timeout=20)
    shown = run_async("const done = arguments[arguments.length - 1];"
                      "const poll = () => { const v = document.querySelector('.pv-view:not([style*=\"none\"]) [data-test=\"text-compare\"]');"
                      "const st = document.querySelector('[data-test=\"status-text\"]');"
                      "const code = v && v.querySelector('[data-test=\"row\"] .tc-code');"
                      "if (v && st && /\\b1 hunks?\\b/.test(st.textContent) && code) done({status: st.textContent, start: code.textContent.slice(0, 64)});"
                      "else setTimeout(poll, 50); }; poll();", 10000)
    took = time.monotonic() - t_long
    check("a 10 MB one-line pair shows its first characters and 1 hunk within 10 s",
          r.returncode == 0 and isinstance(shown, dict) and shown.get("start") == long_a[:64] and took < 10,
          f"{took:.1f} s {repr(shown)[:200]}")
    print(f"info 10 MB one-line pair shown after {took * 1000:.0f} ms")
    if shot_path:
        with open(shot_path.replace(".png", "-long-line.png"), "wb") as f:
            f.write(base64.b64decode(wd("GET", f"/session/{sid}/screenshot")["value"]))

    # The loopback test bridge of a second window: same files and commands, the key in a header.
    bridge_file = os.path.join(home, "run", "bridge.json")
    second = subprocess.Popen([app], env=dict(env, PARAVONIX_TEST_BRIDGE_FILE=bridge_file),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(200):
            if os.path.exists(bridge_file):
                break
            time.sleep(0.05)
        bridge = json.load(open(bridge_file))
        base = f"http://127.0.0.1:{bridge['port']}"

        def http(method, path, headers=None, body=None):
            req = urllib.request.Request(base + path, method=method, data=body, headers=headers or {})
            try:
                with urllib.request.urlopen(req, timeout=10) as r:
                    return r.status, r.read().decode(), dict(r.headers)
            except urllib.error.HTTPError as e:
                return e.code, "", {}

        status, page, headers = http("GET", "/")
        check("bridge serves the page with the policy", status == 200 and "/__paravonix/internals.js" in page
              and headers.get("Content-Security-Policy", "").startswith("default-src 'self'"), str(status))
        status, body, _ = http("POST", "/__paravonix/invoke/get_app_info_cmd", {"X-Paravonix-Key": bridge["key"]}, b"{}")
        check("bridge runs a command with the key", status == 200 and json.loads(body)["value"]["version"] == "1.5.0", body)
        status, _, _ = http("POST", "/__paravonix/invoke/get_app_info_cmd", {"X-Paravonix-Key": "nope"}, b"{}")
        check("bridge refuses a wrong key", status == 403, str(status))
        status, _, _ = http("POST", "/__paravonix/invoke/get_app_info_cmd",
                            {"X-Paravonix-Key": bridge["key"], "Origin": "http://evil.example"}, b"{}")
        check("bridge refuses another origin", status == 403, str(status))
        status, _, _ = http("GET", "/", {"Host": "evil.example"})
        check("bridge refuses another host name", status == 403, str(status))
        check("a second window leaves instance.json alone", json.load(open(inst_file))["pid"] == inst["pid"])
        pw = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "ui", "node_modules", "playwright-core")
        if os.path.isdir(pw) and shutil.which("node") and shutil.which("chromium"):
            url = f"{base}/#key=" + urllib.parse.quote(bridge["key"], safe="")
            r = subprocess.run(["node", os.path.join(os.path.dirname(os.path.abspath(__file__)), "shell_bridge_check.mjs"), pw, url],
                               capture_output=True, text=True, timeout=90)
            out = r.stdout.strip().splitlines()[-1] if r.stdout.strip() else ""
            check("Chromium drives the interface through the bridge",
                  r.returncode == 0 and json.loads(out or "{}") == {"version": "1.5.0", "platform": "linux", "wrong": "no answer"},
                  (out or r.stderr[-300:]))
        else:
            print("info Chromium bridge check skipped (no playwright-core in ui/node_modules)")
    finally:
        second.terminate()
        second.wait(10)
finally:
    if sid:
        try:
            wd("DELETE", f"/session/{sid}")
        except Exception:
            pass
    driver.send_signal(signal.SIGTERM)
    driver.wait(10)
    inst_file = os.path.join(home, "run", "paravonix", "instance.json")
    for _ in range(100):
        if not os.path.exists(inst_file):
            break
        time.sleep(0.05)
    check("instance.json is removed when the window ends", not os.path.exists(inst_file))
    shutil.rmtree(home, ignore_errors=True)


# ---------------------------------------------------------------------------------------------------------------------
# The native dialogs are painted, with no window manager and under openbox, each on an X server of its own: a dialog
# that is mapped but never drawn shows as a black box while typing into it still works, so the pixels are looked at.
# The bounds are caps for polling, not speeds.

class Screen:
    def __init__(self, wm):
        self.proc, name = start_xvfb("1600x1000x24")
        self.env = dict(os.environ, DISPLAY=name)
        self.wm = None
        if wm:
            self.wm = subprocess.Popen([wm], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # Managing once it names itself on the root window.
            poll(lambda: "window id" in self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]), 30)

    def run(self, argv):
        return subprocess.run(argv, env=self.env, capture_output=True, text=True, errors="replace", timeout=60).stdout

    def window_rect(self, title):
        """The absolute rectangle of the one window whose name ends with `title`, or None."""
        for wid in self.run(["xdotool", "search", "--onlyvisible", "--name", title + "$"]).split():
            info = self.run(["xwininfo", "-id", wid])
            v = {k.strip(): l.split(":", 1)[1].strip() for l in info.splitlines() if ":" in l for k in [l.split(":", 1)[0]]}
            try:
                return wid, int(v["Absolute upper-left X"]), int(v["Absolute upper-left Y"]), int(v["Width"]), int(v["Height"])
            except (KeyError, ValueError):
                pass
        return None

    def grey(self, shot, x, y, w, h):
        """Mean and spread of the grey of one area of a screenshot."""
        out = self.run(["convert", shot, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-colorspace", "gray",
                        "-format", "%[fx:mean] %[fx:standard_deviation]", "info:"]).split()
        return (float(out[0]), float(out[1])) if len(out) == 2 else (0.0, 0.0)

    def changed(self, before, after, x, y, w, h):
        """Mean grey of the difference of one area between two screenshots."""
        out = self.run(["convert", before, after, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-compose", "difference",
                        "-composite", "-colorspace", "gray", "-format", "%[fx:mean]", "info:"]).split()
        return float(out[0]) if out else 0.0

    def end(self):
        for p in (self.wm, self.proc):
            if p and p.poll() is None:
                p.kill()
                p.wait(20)


def painted(screen, title, main_title, before, shot):
    """Waits for the dialog and for its paint; gives (dialog grey, grey of the page beside it, detail). Painted is
    well above a black box, not one flat colour, and not what the screen showed there before the dialog (a window
    never drawn may show what lies under it)."""
    rect = poll(lambda: screen.window_rect(title), 30)
    if not rect:
        return None, None, "no dialog on the screen"
    _, x, y, w, h = rect
    best, change = (0.0, 0.0), 0.0

    def look():
        nonlocal best, change
        screen.run(["import", "-window", "root", shot])
        best, change = screen.grey(shot, x, y, w, h), screen.changed(before, shot, x, y, w, h)
        return best[0] > 0.25 and best[1] > 0.01 and change > 0.02
    if not poll(look, 30, 0.5):
        best = (0.0, 0.0)
    # The page's part that the dialog leaves uncovered: the widest strip of the main window beside it.
    page = None
    main = screen.window_rect(main_title)
    if main:
        _, mx, my, mw, mh = main
        strips = [(mx, my, x - mx, mh), (x + w, my, mx + mw - x - w, mh), (mx, my, mw, y - my), (mx, y + h, mw, my + mh - y - h)]
        sx, sy, sw, sh = max(strips, key=lambda r: min(r[2], 300) * min(r[3], 300))
        if sw >= 40 and sh >= 40:
            page = screen.grey(shot, sx, sy, sw, sh)
    return best, page, f"dialog {w}x{h}+{x}+{y}, changed by {change:.3f}"


def type_into(screen, title, keys):
    """Gives the dialog the keyboard (as a click on it would) and types: xdotool `key`/`type` steps."""
    rect = screen.window_rect(title)
    if not rect:
        return False
    wid = rect[0]
    screen.run(["xdotool", "windowactivate", "--sync", wid] if screen.wm else ["xdotool", "windowfocus", "--sync", wid])
    for kind, text in keys:
        screen.run(["xdotool", kind, "--delay", "20", text] if kind == "type" else ["xdotool", "key", text])
    return True


shots_base = shot_path[:-len(".png")] if shot_path and shot_path.endswith(".png") else None
for wm in (None, "openbox"):
    label = "under openbox" if wm else "with no window manager"
    home, denv = own_home("pv-dialog-")
    texts = two_texts(home)
    screen = Screen(wm)
    denv["DISPLAY"] = screen.env["DISPLAY"]
    shot = os.path.join(home, "screen.png")
    window = None
    main_title = "left.txt ⇄ right.txt — Paravonix"
    try:
        window = DrivenWindow(app, denv, texts)
        ready = window.run("const done = arguments[arguments.length - 1];"
                           "const poll = () => document.querySelector('[data-test=\"export-patch\"]') ? done(true) : setTimeout(poll, 50); poll();")
        check(f"dialogs {label}: the text compare is shown", ready is True, repr(ready))

        # Save: the button a user clicks; the name typed in is where the patch goes.
        before = os.path.join(home, "before.png")
        screen.run(["import", "-window", "root", before])
        window.click('[data-test="export-patch"]')
        dialog, page, where = painted(screen, "Paravonix — Export Patch", main_title, before, shot)
        if shots_base:
            shutil.copy(shot, f"{shots_base}-dialog-{wm or 'no-wm'}.png")
        check(f"dialogs {label}: the save dialog is painted", dialog is not None and dialog[0] > 0.25 and dialog[1] > 0.01,
              f"{where} grey {dialog}")
        check(f"dialogs {label}: the page beside the save dialog is still painted", page is not None and page[0] > 0.25,
              f"{where} page grey {page}")
        target = os.path.join(home, "typed.patch")
        typed = type_into(screen, "Paravonix — Export Patch", [("key", "ctrl+a"), ("type", target), ("key", "Return")])
        written = poll(lambda: os.path.exists(target) and open(target).read(), 30)
        check(f"dialogs {label}: the path typed into the save dialog gets the patch",
              typed and isinstance(written, str) and "-two\n" in written and "+three\n" in written, repr(written)[:200])
        gone_after = poll(lambda: not screen.window_rect("Paravonix — Export Patch"), 30)
        check(f"dialogs {label}: the save dialog goes away", gone_after)

        # Open one file (typed as a location) and pick a folder (cancelled): the other two kinds. Nothing on the page
        # has the focus, so that a key meant for a dialog that has just gone does nothing there.
        window.run("document.activeElement && document.activeElement.blur(); arguments[arguments.length - 1](1);")
        run = ("const done = arguments[arguments.length - 1]; window.__picked = 'pending';"
               "window.__PARAVONIX_INTERNALS__.invoke({cmd}, {args}).then((v) => window.__picked = v, (e) => window.__picked = 'error ' + e); done(1);")
        answer = lambda: (lambda v: v if v != "pending" else None)(
            window.run("arguments[arguments.length - 1](window.__picked === null ? 'null' : window.__picked);"))
        for cmd, args, title, keys, want in [
                ("pick_file_cmd", {"title": "Dialog Check", "filterName": "Texts", "extensions": ["txt"]}, "Paravonix — Dialog Check",
                 [("key", "ctrl+l"), ("type", texts[1]), ("key", "Return")], texts[1]),
                ("pick_folder_cmd", {"title": " Dialog Check Folder "}, "Paravonix — Dialog Check Folder", [("key", "Escape")], "null")]:
            screen.run(["import", "-window", "root", before])
            window.run(run.format(cmd=json.dumps(cmd), args=json.dumps(args)))
            dialog, page, where = painted(screen, title, main_title, before, shot)
            check(f"dialogs {label}: {cmd} shows a painted dialog", dialog is not None and dialog[0] > 0.25 and dialog[1] > 0.01,
                  f"{where} grey {dialog}")
            type_into(screen, title, keys)
            # The location entry may take the first Return for its completion: Return again while the dialog is up.
            got = poll(answer, 10, 0.2)
            for _ in range(5):
                if got or not type_into(screen, title, [("key", "Return")]):
                    break
                got = poll(answer, 10, 0.2)
            check(f"dialogs {label}: {cmd} answers {want}", got == want, repr(got))

        # A dialog owes nothing to the window's process: with that process stopped once the dialog is up, the dialog
        # is still drawn and typed into, and its answer arrives when the process goes on.
        inst_file = os.path.join(denv["XDG_RUNTIME_DIR"], "paravonix", "instance.json")
        pid = poll(lambda: os.path.exists(inst_file) and json.load(open(inst_file)).get("pid"), 10)
        title = "Paravonix — Stopped Window"
        chosen = os.path.join(home, "chosen while stopped.patch")
        screen.run(["import", "-window", "root", before])
        window.run(run.format(cmd=json.dumps("save_file_dialog_cmd"),
                              args=json.dumps({"title": "Stopped Window", "defaultName": "x.patch"})))
        up = poll(lambda: screen.window_rect(title), 30)
        stopped = bool(pid and up)
        if stopped:
            os.kill(pid, signal.SIGSTOP)
        try:
            dialog, _, where = painted(screen, title, main_title, before, shot)
            check(f"dialogs {label}: a dialog is drawn while the window's process is stopped",
                  stopped and dialog is not None and dialog[0] > 0.25 and dialog[1] > 0.01, f"pid {pid} {where} grey {dialog}")
            type_into(screen, title, [("key", "ctrl+a"), ("type", chosen), ("key", "Return")])
            closed = poll(lambda: not screen.window_rect(title), 30)
        finally:
            if stopped:
                os.kill(pid, signal.SIGCONT)
        got = poll(answer, 30, 0.2)
        check(f"dialogs {label}: its answer arrives once the window's process goes on", closed and got == chosen, repr(got))
    except Exception as e:  # a window that stopped answering fails its case; the other screen still runs
        body = e.read().decode(errors="replace") if isinstance(e, urllib.error.HTTPError) else ""
        check(f"dialogs {label}: the case runs", False, (repr(e) + " " + body)[:300])
    finally:
        if window:
            window.end()
        screen.end()
        shutil.rmtree(home, ignore_errors=True)

print(f"{passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
