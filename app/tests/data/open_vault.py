#!/usr/bin/python3
# Opens a version-2 vault file with an independent AES-256-GCM and HKDF (python3-cryptography) and prints
# the secret's length and SHA-256, never the secret. argv: vault file, workspace folder.
import hashlib, os, pwd, socket, sys
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

path, workspace = sys.argv[1], sys.argv[2]
data = open(path, "rb").read()
assert data[:8] == b"PVVLT02\0", "not a version 2 file"
salt, nonce, sealed = data[8:40], data[40:52], data[52:]
km = b"paravonix-vault-km1"
try:
    km += open("/etc/machine-id", "rb").read().strip()
except OSError:
    pass
km += b"\x1f"
user = pwd.getpwuid(os.getuid()).pw_name.encode()
for v in (user, user, socket.gethostname().encode()):
    if v:
        km += v + b"\x1f"
km += workspace.encode()
key = HKDF(algorithm=hashes.SHA256(), length=32, salt=salt, info=b"paravonix-vault-v2-aes256gcm").derive(km)
plain = AESGCM(key).decrypt(nonce, sealed, data[:52])
print(len(plain), hashlib.sha256(plain).hexdigest())
