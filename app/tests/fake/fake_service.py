#!/usr/bin/python3
"""Stand-in for the account, feedback and update services over HTTPS on 127.0.0.1.

Usage: fake_service.py DIR   -- makes a test CA and a server certificate in DIR with openssl, listens on a
random port and writes it to DIR/port. Knobs and the request log are under /__control and /__log.
"""
import base64, hashlib, http.server, json, os, secrets, ssl, subprocess, sys, threading, urllib.parse

DIR = sys.argv[1]
LOCK = threading.Lock()
KNOBS = {}
LOG = []
USERS = {"kim": {"password": "pw-123456", "sub": "u-1", "name": "Kim", "email": "kim@example.test"}}
PENDING = {}   # csrf token -> authorize record
CODES = {}     # code -> {challenge, redirect_uri, user}
ACCESS = {}    # access token -> user
REFRESH = {}   # refresh token -> user
FEEDBACK = []


def make_certs():
    ca_key, ca = os.path.join(DIR, "ca.key"), os.path.join(DIR, "ca.pem")
    key, csr, crt = (os.path.join(DIR, n) for n in ("srv.key", "srv.csr", "srv.pem"))
    ext = os.path.join(DIR, "ext.cnf")
    run = lambda *a: subprocess.run(a, check=True, capture_output=True)
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca,
        "-days", "2", "-subj", "/CN=Paravonix Test CA")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
    run("openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", crt,
        "-days", "2", "-extfile", ext)
    return crt, key


def issue(user):
    access, refresh = "AT-" + secrets.token_hex(12), "RT-" + secrets.token_hex(12)
    ACCESS[access] = user
    REFRESH[refresh] = user
    return access, refresh


class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def reply(self, status, body=None, headers=(), raw=None):
        data = raw if raw is not None else (b"" if body is None else json.dumps(body).encode())
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)

    def body_json(self):
        n = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(n).decode() if n else ""
        self.raw_body = raw
        try:
            return json.loads(raw) if raw else None
        except ValueError:
            return None

    def bearer_user(self):
        auth = self.headers.get("Authorization", "")
        return ACCESS.get(auth[7:]) if auth.startswith("Bearer ") else None

    def record(self, body):
        LOG.append({"method": self.command, "path": self.path, "body": getattr(self, "raw_body", ""),
                    "headers": {k.lower(): v for k, v in self.headers.items()}})

    def do_GET(self):
        with LOCK:
            self.raw_body = ""
            self.route(None)

    def do_POST(self):
        with LOCK:
            body = self.body_json()
            self.route(body)

    def route(self, body):
        url = urllib.parse.urlsplit(self.path)
        path, q = url.path, urllib.parse.parse_qs(url.query)
        if path == "/__control":
            KNOBS.clear()
            KNOBS.update(body or {})
            return self.reply(200, {"ok": True})
        if path == "/__log":
            return self.reply(200, LOG)
        self.record(body)
        k = KNOBS
        if path == "/auth/authorize":
            if "authorize_status" in k:
                return self.reply(k["authorize_status"], {})
            if q.get("code_challenge_method") != ["S256"] or q.get("client_id") != ["paravonix-desktop"]:
                return self.reply(400, {"message": "bad authorize"})
            csrf = secrets.token_hex(8)
            PENDING[csrf] = {"challenge": q["code_challenge"][0], "state": q["state"][0]}
            cookie = k.get("cookie", "theme=dark; kivo_auth_csrf=%s; Path=/; HttpOnly" % csrf).replace("{csrf}", csrf)
            return self.reply(k.get("authorize_ok_status", 200), None, [("Set-Cookie", cookie)], raw=b"<html></html>")
        if path in ("/auth/login", "/auth/register"):
            cookie = self.headers.get("Cookie", "")
            csrf = (body or {}).get("csrf_token")
            if not csrf or cookie != "kivo_auth_csrf=" + csrf or csrf not in PENDING:
                return self.reply(403, {"message": "csrf mismatch"})
            pend = PENDING.pop(csrf)
            if body.get("code_challenge") != pend["challenge"] or body.get("state") != pend["state"]:
                return self.reply(400, {"message": "challenge mismatch"})
            if path == "/auth/register":
                name = body["username"]
                USERS[name] = {"password": body["password"], "sub": "u-" + name, "name": name, "email": body["email"]}
            else:
                name = body.get("account")
                if name not in USERS or USERS[name]["password"] != body.get("password"):
                    return self.reply(401, {"code": 1, "message": "账号或密码错误"})
            code = "c-" + secrets.token_hex(6)
            CODES[code] = {"challenge": pend["challenge"], "redirect_uri": body["redirect_uri"], "user": name}
            state = "forged" if k.get("wrong_state") else pend["state"]
            target = k.get("redirect_base", body["redirect_uri"])
            return self.reply(200, {"code": 0, "redirect_to": "%s?code=%s&state=%s" % (target, code, state)})
        if path == "/auth/token":
            if body and body.get("grant_type") == "authorization_code":
                c = CODES.pop(body.get("code"), None)   # single use
                if not c:
                    return self.reply(400, {"error_description": "invalid code"})
                digest = hashlib.sha256(body.get("code_verifier", "").encode()).digest()
                if base64.urlsafe_b64encode(digest).rstrip(b"=").decode() != c["challenge"]:
                    return self.reply(400, {"error_description": "PKCE verification failed"})
                if body.get("redirect_uri") != c["redirect_uri"]:
                    return self.reply(400, {"error_description": "redirect mismatch"})
                u = USERS[c["user"]]
                access, refresh = issue(c["user"])
                return self.reply(200, {"access_token": access, "refresh_token": refresh,
                                        "expires_in": k.get("expires_in", 3600),
                                        "user": {"sub": u["sub"], "name": u["name"], "email": u["email"]}})
            if body and body.get("grant_type") == "refresh_token":
                if "refresh_status" in k:
                    return self.reply(k["refresh_status"], {"message": "busy"})
                if "refresh_raw" in k:
                    return self.reply(200, raw=k["refresh_raw"].encode())
                user = REFRESH.pop(body.get("refresh_token"), None)   # rotates
                if not user:
                    return self.reply(401, {"error": "invalid_grant"})
                access, refresh = issue(user)
                return self.reply(200, {"access_token": access, "refresh_token": refresh, "expires_in": 3600})
            return self.reply(400, {"message": "bad grant"})
        if path == "/auth/delete-account":
            user = self.bearer_user()
            if not user or body.get("confirm") != "DELETE" or USERS[user]["password"] != body.get("password"):
                return self.reply(403, {})
            del USERS[user]
            return self.reply(200, {"code": 0})
        if path.startswith("/api/v1/inquiry/feedback/"):
            user = self.bearer_user()
            if not user:
                return self.reply(401, {"code": "A0401", "message": "未登录"})
            op = path.rsplit("/", 1)[1]
            if op == "mine" and k.get("mine_redirects", 0) > int(q.get("hop", ["0"])[0]):
                hop = int(q.get("hop", ["0"])[0]) + 1
                return self.reply(302, None, [("Location", "/api/v1/inquiry/feedback/mine?app_key=paravonix&hop=%d" % hop)])
            if op == "submit":
                item = {"id": len(FEEDBACK) + 1, "ticket_no": "T%04d" % (len(FEEDBACK) + 1), "title": body["title"],
                        "content": body["content"], "admin_reply": "thanks", "user_read": False}
                FEEDBACK.append(item)
                return self.reply(200, {"code": "00000", "data": {"ticket_no": item["ticket_no"]}})
            if op == "mine":
                items = list(FEEDBACK)
                return self.reply(200, {"code": "00000", "data": {"items": items,
                                        "unread_count": sum(not i["user_read"] for i in items)}})
            if op == "mark-read":
                if "mark_status" in k:
                    return self.reply(k["mark_status"], {"code": "B0001"})
                for i in FEEDBACK:
                    if body.get("all") or i["id"] == body.get("id"):
                        i["user_read"] = True
                return self.reply(200, {"code": "00000"})
        if path == "/downloads/paravonix/latest.json" or path == "/enterprise/latest.json":
            if "manifest_status" in k:
                return self.reply(k["manifest_status"], {})
            return self.reply(200, raw=k.get("manifest", "{}").encode())
        if path.endswith("/releases/latest") or path.endswith("/releases"):
            key = "feed_latest" if path.endswith("/latest") else "feed_list"
            if key not in k:
                return self.reply(404, {"message": "Not Found"})
            return self.reply(200, raw=k[key].encode())
        if path.startswith("/dl/"):
            data = k.get("asset_bytes", "package-bytes").encode()
            if "asset_announced" in k:
                # A length far larger than what follows: the client must refuse it from the head alone.
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(k["asset_announced"]))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(data)
                self.close_connection = True
                return
            return self.reply(200, raw=data, headers=[("Content-Type", "application/octet-stream")])
        return self.reply(404, {"message": "no route " + path})


def main():
    crt, key = make_certs()
    srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(crt, key)
    srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    with open(os.path.join(DIR, "port.tmp"), "w") as f:
        f.write(str(srv.server_address[1]))
    os.rename(os.path.join(DIR, "port.tmp"), os.path.join(DIR, "port"))
    srv.serve_forever()


if __name__ == "__main__":
    main()
