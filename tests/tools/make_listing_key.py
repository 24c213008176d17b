#!/usr/bin/env python3
"""Makes the test builds' listing key pair, BASE.key and BASE.pub, in the form publish
keygen writes (KeyId, PublicKey, PrivateKey lines), with Python's cryptography rather than
the project's code. Leaves existing files alone, so a build keeps its key.

    make_listing_key.py BASE
"""
import hashlib
import os
import sys

from cryptography.hazmat.primitives.asymmetric import ec

base = sys.argv[1]
if os.path.exists(base + ".key") and os.path.exists(base + ".pub"):
    sys.exit(0)
key = ec.generate_private_key(ec.SECP256R1())
numbers = key.public_key().public_numbers()
point = numbers.x.to_bytes(32, "big") + numbers.y.to_bytes(32, "big")
secret = key.private_numbers().private_value.to_bytes(32, "big")
lines = "KeyId=%s\nPublicKey=%s\n" % (hashlib.sha256(point).hexdigest()[:16], point.hex())
fd = os.open(base + ".key", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
with os.fdopen(fd, "w") as f:
    f.write("; test builds' listing key: never for a release\n" + lines + "PrivateKey=%s\n" % secret.hex())
with open(base + ".pub", "w") as f:
    f.write("; test builds' listing key, public half\n" + lines)
