"""The real window started by WebKitWebDriver, shared by the shell suite's checks."""
import json, os, socket, subprocess, tempfile, time, urllib.request


def poll(pred, cap, step=0.1):
    """pred's first true answer, or its last one once `cap` seconds have passed: a cap, not a speed."""
    end = time.monotonic() + cap
    while True:
        v = pred()
        if v or time.monotonic() > end:
            return v
        time.sleep(step)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


def own_home(prefix):
    """A home of its own for one start (HOME, the XDG folders, a private runtime folder): (home, environment)."""
    home = tempfile.mkdtemp(prefix=prefix)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_RUNTIME_DIR=os.path.join(home, "run"), XDG_CACHE_HOME=os.path.join(home, "cache"))
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    return home, env


def two_texts(home):
    """left.txt and right.txt in `home`, one line apart: the text compare the checks start on."""
    paths = [os.path.join(home, "left.txt"), os.path.join(home, "right.txt")]
    for path, text in zip(paths, ["one\ntwo\n", "one\nthree\n"]):
        with open(path, "w") as f:
            f.write(text)
    return paths


def start_xvfb(size):
    """An X server of its own (`size` as WxHxD): (its process, its display name)."""
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", size, "-nolisten", "tcp"],
                            pass_fds=(w,), stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as f:
        return proc, ":" + f.readline().strip()


class DrivenWindow:
    """One start of the program (`app`, with `args`) driven over WebDriver."""

    def __init__(self, app, env, args):
        self.port = free_port()
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        poll(self._status, 20)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": app, "args": ["--automation", *args]}}}}
        self.sid = self.wd("POST", "/session", caps, timeout=60)["value"]["sessionId"]

    def _status(self):
        try:
            return self.wd("GET", "/status", timeout=2)
        except Exception:
            return None

    def wd(self, method, path, body=None, timeout=30):
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", method=method,
                                     data=None if body is None else json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return json.loads(r.read() or b"null")

    def run(self, script, timeout_ms=20000):
        self.wd("POST", f"/session/{self.sid}/timeouts", {"script": timeout_ms})
        return self.wd("POST", f"/session/{self.sid}/execute/async", {"script": script, "args": []},
                       timeout=timeout_ms / 1000 + 30)["value"]

    def click(self, css):
        el = self.wd("POST", f"/session/{self.sid}/element", {"using": "css selector", "value": css})["value"]
        self.wd("POST", f"/session/{self.sid}/element/{next(iter(el.values()))}/click", {})

    def end(self):
        try:
            self.wd("DELETE", f"/session/{self.sid}", timeout=10)
        except Exception:
            pass
        self.driver.terminate()
        try:
            self.driver.wait(10)
        except subprocess.TimeoutExpired:
            self.driver.kill()
            self.driver.wait()
