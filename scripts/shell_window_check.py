#!/usr/bin/env python3
"""Drives the real desktop window under Xvfb: WebKitWebDriver for the page, socat for the instance protocol."""
import base64, json, os, shutil, signal, socket, subprocess, sys, tempfile, time, urllib.parse, urllib.request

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


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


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


home = tempfile.mkdtemp(prefix="pv-shell-")
env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
           XDG_RUNTIME_DIR=os.path.join(home, "run"), XDG_CACHE_HOME=os.path.join(home, "cache"))
os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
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

print(f"{passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
