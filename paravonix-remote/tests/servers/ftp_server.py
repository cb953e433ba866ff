#!/usr/bin/python3
"""pyftpdlib on 127.0.0.1 for the tests; --no-mlsd takes MLSD and MLST away so clients fall back to LIST; --bytes keeps
names that are not UTF-8 as their bytes (as vsftpd does) instead of turning them into U+FFFD or "?"."""
import argparse, logging
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

ap = argparse.ArgumentParser()
ap.add_argument("--port", type=int, required=True)
ap.add_argument("--root", required=True)
ap.add_argument("--user", default="tester")
ap.add_argument("--password", default="s3cret")
ap.add_argument("--no-mlsd", action="store_true")
ap.add_argument("--bytes", action="store_true")
args = ap.parse_args()
logging.basicConfig(level=logging.ERROR)

auth = DummyAuthorizer()
auth.add_user(args.user, args.password, args.root, perm="elradfmwMT")
auth.add_anonymous(args.root, perm="elr")


class NoMlsd(FTPHandler):
    proto_cmds = {k: v for k, v in FTPHandler.proto_cmds.items() if k not in ("MLSD", "MLST")}


handler = NoMlsd if args.no_mlsd else FTPHandler
handler.authorizer = auth
if args.bytes:
    handler.unicode_errors = "surrogateescape"
handler.passive_ports = None
srv = FTPServer(("127.0.0.1", args.port), handler)
srv.serve_forever()
