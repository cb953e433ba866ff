#!/usr/bin/python3
"""A small S3 stand-in for the tests: path-style buckets in memory, ListObjectsV2 pages, GET/HEAD/PUT/DELETE.
Every signed request's signature is recomputed with botocore and refused with 403 when it differs."""
import argparse, hashlib, os, sys, threading, time, urllib.parse
from http.server import ThreadingHTTPServer, BaseHTTPRequestHandler
from xml.sax.saxutils import escape

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

ap = argparse.ArgumentParser()
ap.add_argument("--port", type=int, required=True)
ap.add_argument("--bucket", required=True)
ap.add_argument("--access-key", default="")
ap.add_argument("--secret-key", default="")
ap.add_argument("--region", default="us-east-1")
ap.add_argument("--seed", default="")
ap.add_argument("--log", default="")
args = ap.parse_args()

objects = {}
mtimes = {}
lock = threading.Lock()
if args.seed:
    for dirpath, dirs, files in os.walk(args.seed):
        for f in files:
            p = os.path.join(dirpath, f)
            key = os.path.relpath(p, args.seed).replace(os.sep, "/")
            with open(p, "rb") as fh:
                objects[key] = fh.read()
            mtimes[key] = os.stat(p).st_mtime


def check_signature(h, method, raw_path, raw_query, body):
    auth = h.headers.get("Authorization")
    if not args.access_key:
        return auth is None
    if auth is None or not auth.startswith("AWS4-HMAC-SHA256 "):
        return False
    if h.headers.get("x-amz-content-sha256") != hashlib.sha256(body).hexdigest():
        return False
    amz_date = h.headers.get("x-amz-date", "")
    token = h.headers.get("x-amz-security-token")
    url = "http://" + h.headers["Host"] + raw_path + ("?" + raw_query if raw_query else "")
    headers = {"host": h.headers["Host"], "x-amz-content-sha256": h.headers["x-amz-content-sha256"],
               "x-amz-date": amz_date}
    req = AWSRequest(method=method, url=url, headers=headers, data=body)
    req.context["timestamp"] = amz_date
    signer = S3SigV4Auth(Credentials(args.access_key, args.secret_key, token), "s3", args.region)
    signer._modify_request_before_signing(req)
    cr = signer.canonical_request(req)
    sig = signer.signature(signer.string_to_sign(req, cr), req)
    expected = "Signature=" + sig
    if args.log:
        with open(args.log, "a") as lf:
            lf.write(method + " " + raw_path + "?" + raw_query + " " + ("ok" if auth.endswith(expected) else "BAD") + "\n")
    return auth.endswith(expected)


class H(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def reply(self, code, body=b"", ctype="application/xml"):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        n = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(n) if n else b""
        raw_path, _, raw_query = self.path.partition("?")
        if not check_signature(self, self.command, raw_path, raw_query, body):
            return self.reply(403, b"<Error><Code>SignatureDoesNotMatch</Code></Error>")
        parts = raw_path.split("/", 2)
        if len(parts) < 2 or urllib.parse.unquote(parts[1]) != args.bucket:
            return self.reply(404, b"<Error><Code>NoSuchBucket</Code></Error>")
        key = urllib.parse.unquote(parts[2]) if len(parts) > 2 else ""
        q = dict(urllib.parse.parse_qsl(raw_query, keep_blank_values=True))
        with lock:
            if self.command == "GET" and key == "":
                return self.list(q)
            if self.command in ("GET", "HEAD"):
                if key not in objects:
                    return self.reply(404, b"<Error><Code>NoSuchKey</Code></Error>")
                return self.reply(200, objects[key], "application/octet-stream")
            if self.command == "PUT":
                objects[key] = body
                mtimes[key] = time.time()
                return self.reply(200)
            if self.command == "DELETE":
                objects.pop(key, None)
                mtimes.pop(key, None)
                return self.reply(204)
        self.reply(405)

    def list(self, q):
        prefix = q.get("prefix", "")
        max_keys = int(q.get("max-keys", "1000"))
        start = q.get("continuation-token", "")
        keys = sorted(k for k in objects if k.startswith(prefix) and k > start)
        page, more = keys[:max_keys], len(keys) > max_keys
        out = ['<?xml version="1.0" encoding="UTF-8"?>',
               '<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">',
               "<Name>%s</Name><Prefix>%s</Prefix><KeyCount>%d</KeyCount><MaxKeys>%d</MaxKeys>" %
               (escape(args.bucket), escape(prefix), len(page), max_keys),
               "<IsTruncated>%s</IsTruncated>" % ("true" if more else "false")]
        if more:
            out.append("<NextContinuationToken>%s</NextContinuationToken>" % escape(page[-1]))
        for k in page:
            stamp = time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(mtimes.get(k, 0)))
            out.append("<Contents><Key>%s</Key><LastModified>%s</LastModified>"
                       "<Size>%d</Size><StorageClass>STANDARD</StorageClass></Contents>" % (escape(k), stamp, len(objects[k])))
        out.append("</ListBucketResult>")
        self.reply(200, "".join(out).encode())

    do_GET = do_HEAD = do_PUT = do_DELETE = handle_any


srv = ThreadingHTTPServer(("127.0.0.1", args.port), H)
srv.serve_forever()
