#!/usr/bin/env python3
"""Checks a signed listing on its own, without the project's code: the seal is the last
section, its KeyId is the first 8 bytes of SHA-256 over the public key's X || Y, and its
signature (r || s) verifies with ECDSA P-256 over SHA-256 of the file's bytes before the
"[Signature]" line. Prints the [Release] and [FilesSize] values, one "section/key=value" a
line, and exits 1 with the reason on any fault.

    check_seal.py LISTING PUBLIC_KEY_FILE
"""
import hashlib
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, utils


def fail(why):
    print("check_seal: " + why)
    sys.exit(1)


raw = open(sys.argv[1], "rb").read()
if raw[:2] == b"\xff\xfe":
    text, unit = raw[2:].decode("utf-16-le"), 2
    header = "\n[Signature]\r\n".encode("utf-16-le")
    start = 2
else:
    text, unit = raw.decode("utf-8"), 1
    header = b"\n[Signature]\r\n"
    start = 0
cut = raw.find(header)
if cut < 0:
    fail("no [Signature] line")
signed = raw[:cut + unit]  # through the line end before the header
seal = raw[cut + unit:].decode("utf-16-le" if unit == 2 else "utf-8").split("\r\n")
if seal[-1] != "" or len(seal) != 4 or not seal[1].startswith("KeyId=") or not seal[2].startswith("Signature="):
    fail("the seal is not [Signature], KeyId=, Signature= at the end: %r" % seal)

pub = dict(l.split("=", 1) for l in open(sys.argv[2]).read().splitlines() if "=" in l and not l.startswith(";"))
point = bytes.fromhex(pub["PublicKey"])
key_id = hashlib.sha256(point).hexdigest()[:16]
if seal[1] != "KeyId=" + key_id:
    fail("KeyId %s, expected %s" % (seal[1], key_id))
sig = bytes.fromhex(seal[2][len("Signature="):])
key = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), b"\x04" + point)
der = utils.encode_dss_signature(int.from_bytes(sig[:32], "big"), int.from_bytes(sig[32:], "big"))
try:
    key.verify(der, signed, ec.ECDSA(hashes.SHA256()))
except InvalidSignature:
    fail("the signature does not verify over the bytes before [Signature]")

section = ""
for line in signed[start:].decode("utf-16-le" if unit == 2 else "utf-8").split("\r\n"):
    if line.startswith("["):
        section = line.strip("[]")
    elif "=" in line and section in ("Release", "FilesSize"):
        print(section + "/" + line)
