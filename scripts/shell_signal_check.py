#!/usr/bin/env python3
"""The real window ends when asked: a signal, or the display going away, with the native save dialog open.

Each case gets its own X server (no window manager), so that one may be killed. The window is started on two
texts by WebKitWebDriver, "Export Patch" is clicked and the save dialog waited for; then the case acts and the
process must be gone. The bounds below are caps for polling, not speeds: a process that hangs never ends.

Then a large save through the page's command path is ended by a signal, or the display going away, at a few moments
after the write began: the process waits for it, so the target holds the new text and no temporary is left.
"""
import hashlib, json, os, shutil, signal, socket, subprocess, sys, tempfile, time, urllib.error, urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from driven_window import DrivenWindow, free_port, own_home, poll, start_xvfb, two_texts  # noqa: E402

bin_dir = sys.argv[1]
app = os.path.join(bin_dir, "paravonix")
passed = failed = 0
DRAFTS_KEY = "paravonix.unsavedDrafts.v1"


def check(name, ok, detail=""):
    global passed, failed
    if ok:
        passed += 1
        print(f"ok   {name}")
    else:
        failed += 1
        print(f"FAIL {name} {detail}")


def children(pid):
    # Of every thread: a command's own thread starts the dialog's process.
    found = []
    try:
        for tid in sorted(os.listdir(f"/proc/{pid}/task"), key=int):
            try:
                with open(f"/proc/{pid}/task/{tid}/children") as f:
                    found += [int(c) for c in f.read().split()]
            except FileNotFoundError:
                pass
    except FileNotFoundError:
        pass
    return found


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except FileNotFoundError:
        return ""


def gone(pid):
    # The driver reaps its child; until then a zombie counts as ended.
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


class Display:
    def __init__(self):
        self.proc, self.name = start_xvfb("1400x900x24")

    def kill(self):
        self.proc.kill()
        self.proc.wait(20)


def case_failed(name, e):
    body = e.read().decode(errors="replace") if isinstance(e, urllib.error.HTTPError) else ""
    check(f"{name}: the case runs", False, (repr(e) + " " + body)[:300])


def tidy(window, pid, display, home):
    """What one case started goes, whatever happened in it."""
    if window:
        window.end()
    if pid and not gone(pid):
        os.kill(pid, signal.SIGKILL)
    if display.proc.poll() is None:
        display.kill()
    shutil.rmtree(home, ignore_errors=True)


class Window(DrivenWindow):
    """One start of the program on two texts, on its own display."""

    def __init__(self, env, display, paths):
        super().__init__(app, dict(env, DISPLAY=display.name), paths)

    def run(self, script, timeout_ms=20000):
        try:
            return super().run(script, timeout_ms)
        except urllib.error.HTTPError as e:
            return {"webdriverError": json.loads(e.read() or b"{}")}


def dialog_shown(display):
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=dict(os.environ, DISPLAY=display.name),
                          capture_output=True, text=True, errors="replace").stdout
    return "Export Patch" in tree or "\\345\\257\\274\\345\\207\\272" in tree or "导出补丁" in tree


# name, the signal sent (or the page closing the window), whether the display server is killed first
CASES = [
    ("SIGTERM", signal.SIGTERM, False),
    ("SIGINT", signal.SIGINT, False),
    ("SIGHUP", signal.SIGHUP, False),
    ("the window closed by the page", "close", False),
    ("display server killed", None, True),
    ("display server killed, then SIGTERM", signal.SIGTERM, True),
]

for name, sig, kill_display in CASES:
    home, env = own_home("pv-signal-")
    paths = two_texts(home)
    inst_file = os.path.join(home, "run", "paravonix", "instance.json")
    display = Display()
    window = None
    pid = None
    try:
        window = Window(env, display, paths)
        shown = window.run("const done = arguments[arguments.length - 1];"
                           "const poll = () => document.querySelector('[data-test=\"export-patch\"]') ? done(true) : setTimeout(poll, 50); poll();")
        # A draft of an edited left side as the page keeps one; it must outlive the end. (The next start reopens the
        # tab, which keeps a draft that differs from the files.)
        data = {"leftText": "one\nedited by " + name + "\n", "rightText": "", "leftDirty": True, "rightDirty": False, "savedAt": 1}
        draft = {"tc|" + paths[0] + "|" + paths[1]: {"savedAt": 1, "size": len(json.dumps(data, separators=(",", ":"))), "data": data}}
        window.run("const done = arguments[arguments.length - 1];"
                   f"localStorage.setItem({json.dumps(DRAFTS_KEY)}, {json.dumps(json.dumps(draft))}); done(1);")
        window.click('[data-test="export-patch"]')
        up = poll(lambda: dialog_shown(display), 30, 0.1)
        pid = poll(lambda: os.path.exists(inst_file) and json.load(open(inst_file)).get("pid"), 10)
        if not (shown is True and up and pid):
            check(f"{name}: the save dialog is open", False, f"{shown!r} dialog {up} pid {pid}")
            continue
        helpers = children(pid)  # the web view's processes; its storage process writes the drafts
        dialogs = poll(lambda: [c for c in children(pid) if comm(c).startswith("paravonix-file")], 10) or []
        check(f"{name}: the dialog is a process of its own", len(dialogs) == 1, f"{dialogs} among {helpers}")
        t0 = time.monotonic()
        if kill_display:
            display.kill()
        if sig == "close":
            window.run("window.__PARAVONIX_INTERNALS__.closeWindow(); arguments[arguments.length - 1](1);")
        elif sig is not None:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        ended = poll(lambda: gone(pid), 60)
        took = time.monotonic() - t0
        check(f"{name} with the save dialog open: the process ends", ended, f"still running after {took:.1f} s")
        print(f"info {name}: ended after {took * 1000:.0f} ms")
        check(f"{name}: instance.json is removed", not os.path.exists(inst_file))
        check(f"{name}: the dialog went with the window", poll(lambda: all(gone(d) for d in dialogs), 30),
              f"{[d for d in dialogs if not gone(d)]} still running")
        if sig in (signal.SIGTERM, "close") and not kill_display:
            # The next start finds the draft, once the storage process of this one has finished.
            window.end()
            poll(lambda: all(gone(c) for c in helpers), 60)
            window = Window(env, display, [])
            kept = window.run("arguments[arguments.length - 1](localStorage.getItem(" + json.dumps(DRAFTS_KEY) + "));")
            check(f"{name}: the drafts are kept for the next start", isinstance(kept, str) and json.loads(kept) == draft, repr(kept)[:200])
    except Exception as e:  # a window that stopped answering fails its case; the next cases still run
        case_failed(name, e)
    finally:
        tidy(window, pid, display, home)

# A text of about 200 MB saved by the page; the signal goes a while after the native side began writing it (its
# temporary is there, or the target already changed). Delays are moments to hit, not speeds.
LINE = "NEW-TEXT-LINE-0123456789\n"
COPIES = 8_000_000
EXPECTED_SIZE = len(LINE) * COPIES
EXPECTED_SHA = hashlib.sha256(LINE.encode() * COPIES).hexdigest()
# name, the signal sent (None: the display server is killed), delay, and whether the end waits for the write
# (without, the target is old or new, never a part, and the write's temporary goes with the process)
SAVE_CASES = [
    ("SIGTERM as the write begins", signal.SIGTERM, 0.0, True),
    ("SIGTERM 0.3 s into the write", signal.SIGTERM, 0.3, True),
    ("SIGTERM 0.9 s into the write", signal.SIGTERM, 0.9, True),
    ("SIGINT as the write begins", signal.SIGINT, 0.0, True),
    ("SIGHUP as the write begins", signal.SIGHUP, 0.0, True),
    ("the display server killed as the write begins", None, 0.0, True),
    ("SIGTERM as the write begins, the end not waiting", signal.SIGTERM, 0.0, False),
]


def own_temps(folder):
    return [n for n in os.listdir(folder) if n.startswith(".paravonix-")]


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for piece in iter(lambda: f.read(1 << 20), b""):
            h.update(piece)
    return h.hexdigest()


for name, sig, delay, waits in SAVE_CASES:
    home, env = own_home("pv-signal-save-")
    if not waits:
        env["PARAVONIX_END_WRITES_WAIT_MS"] = "0"
    folder = os.path.join(home, "docs")
    os.makedirs(folder)
    target = os.path.join(folder, "big.txt")
    with open(target, "w") as f:
        f.write("old text\n")
    inst_file = os.path.join(home, "run", "paravonix", "instance.json")
    display = Display()
    window = None
    pid = None
    try:
        window = Window(env, display, [])
        pid = poll(lambda: os.path.exists(inst_file) and json.load(open(inst_file)).get("pid"), 30)
        args = {"path": target, "encoding": "UTF-8", "lineEnding": "LF", "withBom": False}
        sent = window.run("const done = arguments[arguments.length - 1];"
                          f"const args = {json.dumps(args)}; args.content = {json.dumps(LINE)}.repeat({COPIES});"
                          "window.__PARAVONIX_INTERNALS__.invoke('save_text_file_cmd', args).catch(() => {}); done(true);",
                          timeout_ms=120000)
        begun = poll(lambda: own_temps(folder) or os.path.getsize(target) != len("old text\n"), 120, 0.005)
        if not (pid and sent is True and begun):
            check(f"{name}: the save begins", False, f"pid {pid} sent {sent!r} begun {begun!r}")
            continue
        time.sleep(delay)
        t0 = time.monotonic()
        if sig is None:
            display.kill()
        else:
            os.kill(pid, sig)
        ended = poll(lambda: gone(pid), 90)
        took = time.monotonic() - t0
        check(f"{name}: the process ends", ended, f"still running after {took:.1f} s")
        print(f"info {name}: ended after {took * 1000:.0f} ms")
        size = os.path.getsize(target)
        new = size == EXPECTED_SIZE and sha256_of(target) == EXPECTED_SHA
        if waits:
            check(f"{name}: the target holds the new text", new, f"{size} bytes, {EXPECTED_SIZE} expected")
        else:
            with open(target, "rb") as f:
                old = f.read(64) == b"old text\n"
            check(f"{name}: the target holds the old or the new text", new or old, f"{size} bytes")
        check(f"{name}: no temporary is left", not own_temps(folder), repr(own_temps(folder)))
        check(f"{name}: instance.json is removed", not os.path.exists(inst_file))
    except Exception as e:  # a window that stopped answering fails its case; the next cases still run
        case_failed(name, e)
    finally:
        tidy(window, pid, display, home)

print(f"{passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
