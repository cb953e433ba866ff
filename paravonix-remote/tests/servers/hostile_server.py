#!/usr/bin/python3
"""Servers that misbehave on purpose, one mode per run, on 127.0.0.1. Every request line goes to --log.

http-drip    answers any HTTP request with a body sent one byte every 0.4 s
http-stall   sends the headers of an answer, then nothing
http-307     answers everything with a 307 to another host
s3-token     a ListObjectsV2 page whose continuation token is always the same
s3-fresh     ListObjectsV2 pages without objects, each with a new continuation token
s3-head403   HEAD of any key is 403, listings are empty, DELETE would answer 204
dav-trickle  WebDAV where every folder holds a folder "sub", each answer sent a few bytes every 0.05 s
dav-climb    a WebDAV folder whose members name paths outside it, other hosts and climbs with ".."
s3-climb     a ListObjectsV2 page with keys outside the prefix asked for and keys that climb with ".."
ftp-longname FTP whose listing holds a name of 5,000,000 bytes beside a plain one
ftp-refused  FTP whose MLSD lists names no path can address and one name twice, beside a plain one
ftp-refused-list  the same through LIST, MLSD being refused
s3-slashes   a ListObjectsV2 page with keys that differ only in slashes; GET answers each key's own bytes
s3-dup       a ListObjectsV2 page that lists one key twice, and a key that is also a folder of another key
ftp-loop     FTP where every folder holds a folder "a" (itself again) and a file "f"
ftp-drip     FTP whose listings come one byte every 0.4 s
dav-auth     WebDAV that logs each request's Authorization header and asks for Basic credentials without one
"""
import argparse, socket, socketserver, threading, time
from http.server import ThreadingHTTPServer, BaseHTTPRequestHandler

ap = argparse.ArgumentParser()
ap.add_argument("--port", type=int, required=True)
ap.add_argument("--mode", required=True)
ap.add_argument("--log", required=True)
args = ap.parse_args()
log_lock = threading.Lock()


def note(line):
    with log_lock, open(args.log, "a") as f:
        f.write(line + "\n")


def drip(write, data):
    for i in range(len(data)):
        write(data[i:i + 1])
        time.sleep(0.4)


LIST_PAGE = (b'<?xml version="1.0" encoding="UTF-8"?><ListBucketResult><IsTruncated>true</IsTruncated>'
             b'<NextContinuationToken>same</NextContinuationToken>'
             b'<Contents><Key>k.txt</Key><Size>1</Size></Contents></ListBucketResult>')
EMPTY_PAGE = b'<?xml version="1.0" encoding="UTF-8"?><ListBucketResult><IsTruncated>false</IsTruncated></ListBucketResult>'
PROPFIND = (b'<?xml version="1.0"?><d:multistatus xmlns:d="DAV:"><d:response><d:href>/x.txt</d:href>'
            b'<d:propstat><d:prop><d:getcontentlength>1</d:getcontentlength></d:prop></d:propstat>'
            b'</d:response></d:multistatus>')


class Http(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def answer(self, code, body, headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        note(self.command + " " + self.path)
        n = int(self.headers.get("Content-Length", "0") or 0)
        if n:
            self.rfile.read(n)
        try:
            if args.mode == "http-drip":
                body = PROPFIND
                self.send_response(207)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.flush()
                drip(lambda b: (self.wfile.write(b), self.wfile.flush()), body)
            elif args.mode == "dav-trickle":
                own = self.path.split("?")[0]
                own = own if own.endswith("/") else own + "/"
                body = (b'<?xml version="1.0"?><d:multistatus xmlns:d="DAV:"><d:response><d:href>%s</d:href>'
                        b'</d:response><d:response><d:href>%ssub/</d:href><d:propstat><d:prop><d:resourcetype>'
                        b'<d:collection/></d:resourcetype></d:prop></d:propstat></d:response></d:multistatus>'
                        % (own.encode(), own.encode()))
                self.send_response(207)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.flush()
                for i in range(0, len(body), 8):
                    self.wfile.write(body[i:i + 8])
                    self.wfile.flush()
                    time.sleep(0.05)
            elif args.mode == "dav-climb":
                members = [b"/dav/", b"/etc/passwd", b"http://elsewhere.invalid/dav/x.txt", b"/dav/../../up.txt",
                           b"/dav/%2e%2e/up2.txt", b"/dav/a/../../b.txt", b"/dav/ok.txt",
                           b"http://127.0.0.1:%d/dav/abs.txt" % args.port]
                body = b'<?xml version="1.0"?><d:multistatus xmlns:d="DAV:">' + b"".join(
                    b"<d:response><d:href>%s</d:href></d:response>" % m for m in members) + b"</d:multistatus>"
                self.answer(207, body, [("Content-Type", "application/xml")])
            elif args.mode == "s3-climb":
                keys = [b"pre/ok.txt", b"pre/a/../../up.txt", b"pre/../top.txt", b"other/x.txt", b"pre/sub/./y.txt",
                        b"pre/sub/fine.txt"]
                page = (b'<?xml version="1.0" encoding="UTF-8"?><ListBucketResult><IsTruncated>false</IsTruncated>'
                        + b"".join(b"<Contents><Key>%s</Key><Size>1</Size></Contents>" % k for k in keys)
                        + b"</ListBucketResult>")
                self.answer(200, page, [("Content-Type", "application/xml")])
            elif args.mode == "s3-dup":
                keys = [b"dup.txt", b"ok.txt", b"dup.txt", b"clash", b"clash/in.txt"]
                page = (b'<?xml version="1.0" encoding="UTF-8"?><ListBucketResult><IsTruncated>false</IsTruncated>'
                        + b"".join(b"<Contents><Key>%s</Key><Size>1</Size></Contents>" % k for k in keys)
                        + b"</ListBucketResult>")
                self.answer(200, page, [("Content-Type", "application/xml")])
            elif args.mode == "s3-slashes":
                objects = {b"abs.txt": b"1", b"/abs.txt": b"22", b"a/b.txt": b"333", b"a//b.txt": b"4444"}
                if "list-type" in self.path:
                    page = (b'<?xml version="1.0" encoding="UTF-8"?><ListBucketResult><IsTruncated>false</IsTruncated>'
                            + b"".join(b"<Contents><Key>%s</Key><Size>%d</Size></Contents>" % (k, len(v))
                                       for k, v in objects.items())
                            + b"</ListBucketResult>")
                    self.answer(200, page, [("Content-Type", "application/xml")])
                else:
                    key = self.path.split("?")[0].encode()[len(b"/bkt/"):]
                    if key in objects:
                        self.answer(200, objects[key])
                    else:
                        self.answer(404, b"")
            elif args.mode == "http-stall":
                self.send_response(200)
                self.send_header("Content-Length", "100")
                self.end_headers()
                self.wfile.flush()
                time.sleep(120)
            elif args.mode == "http-307":
                self.answer(307, b"", [("Location", "http://elsewhere.invalid/bucket")])
            elif args.mode == "s3-token":
                self.answer(200, LIST_PAGE, [("Content-Type", "application/xml")])
            elif args.mode == "s3-fresh":
                page = EMPTY_PAGE.replace(b"false</IsTruncated>", b"true</IsTruncated><NextContinuationToken>t%d"
                                          b"</NextContinuationToken>" % time.monotonic_ns())
                self.answer(200, page, [("Content-Type", "application/xml")])
            elif args.mode == "dav-auth":
                auth = self.headers.get("Authorization")
                note("Authorization: " + (auth or "-"))
                if not auth:
                    self.answer(401, b"", [("WWW-Authenticate", 'Basic realm="dav"')])
                else:
                    self.answer(207, b'<?xml version="1.0"?><d:multistatus xmlns:d="DAV:"></d:multistatus>',
                                [("Content-Type", "application/xml")])
            elif args.mode == "s3-head403":
                if self.command == "HEAD":
                    self.answer(403, b"", [])
                elif self.command == "GET":
                    self.answer(200, EMPTY_PAGE, [("Content-Type", "application/xml")])
                else:
                    self.answer(204, b"", [])
        except (BrokenPipeError, ConnectionResetError):
            pass

    do_GET = do_HEAD = do_PUT = do_DELETE = do_PROPFIND = do_MKCOL = handle_any


class Ftp(socketserver.StreamRequestHandler):
    def reply(self, text):
        self.wfile.write((text + "\r\n").encode())
        self.wfile.flush()

    def handle(self):
        data_sock = None
        self.reply("220 hostile")
        for raw in self.rfile:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            verb, _, arg = line.partition(" ")
            verb = verb.upper()
            note(line)
            if verb == "USER":
                self.reply("331 password")
            elif verb == "PASS":
                self.reply("230 in")
            elif verb == "PWD":
                self.reply('257 "/"')
            elif verb == "TYPE":
                self.reply("200 ok")
            elif verb == "EPSV":
                data_sock = socket.socket()
                data_sock.bind(("127.0.0.1", 0))
                data_sock.listen(1)
                self.reply("229 Entering Extended Passive Mode (|||%d|)" % data_sock.getsockname()[1])
            elif verb == "MLSD" and args.mode == "ftp-refused-list":
                self.reply("500 no MLSD")
            elif verb in ("MLSD", "LIST") and data_sock:
                self.reply("150 here")
                conn, _ = data_sock.accept()
                body = b"type=dir;modify=20240101000000; a\r\ntype=file;size=1;modify=20240101000000; f\r\n"
                if args.mode in ("ftp-refused", "ftp-refused-list"):
                    names = [b"../../up.txt", b"/etc/passwd", b"a/b.txt", b"dup.txt", b"dup.txt", b"n" * 5000000, b"ok.txt"]
                    if verb == "MLSD":
                        body = b"type=cdir; .\r\ntype=pdir; ..\r\ntype=file;size=1; .\r\n" + b"".join(
                            b"type=file;size=1; %s\r\n" % n for n in names)
                    else:
                        body = b"drwxr-xr-x 2 o g 4096 Jan 1 00:00 .\r\ndrwxr-xr-x 2 o g 4096 Jan 1 00:00 ..\r\n" + \
                            b"".join(b"-rw-r--r-- 1 o g 1 Jan 1 00:00 %s\r\n" % n for n in names)
                if args.mode == "ftp-longname":
                    body = (b"type=file;size=1;modify=20240101000000; " + b"n" * 5000000 + b"\r\n"
                            b"type=file;size=1;modify=20240101000000; plain.txt\r\n")
                try:
                    if args.mode == "ftp-drip":
                        drip(conn.sendall, body)
                    else:
                        conn.sendall(body)
                finally:
                    conn.close()
                    data_sock.close()
                    data_sock = None
                self.reply("226 done")
            elif verb == "QUIT":
                self.reply("221 bye")
                return
            else:
                self.reply("502 no")


socketserver.ThreadingTCPServer.allow_reuse_address = True
socketserver.ThreadingTCPServer.daemon_threads = True
if args.mode.startswith("ftp"):
    srv = socketserver.ThreadingTCPServer(("127.0.0.1", args.port), Ftp)
else:
    ThreadingHTTPServer.daemon_threads = True
    srv = ThreadingHTTPServer(("127.0.0.1", args.port), Http)
srv.serve_forever()
