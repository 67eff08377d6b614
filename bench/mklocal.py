#!/usr/bin/env python3
# mklocal.py BASEDIR: marks every message of the Hudson base in BASEDIR as written on this
# point and not yet sent, and lists them all in echomail.bbs, as a message editor would.
import struct, sys
d = sys.argv[1]
with open(d + "/msghdr.bbs", "rb") as f:
    headers = bytearray(f.read())
count = len(headers) // 187
for position in range(count):
    headers[position * 187 + 24] |= 0x60  # local, not yet exported
with open(d + "/msghdr.bbs", "wb") as f:
    f.write(headers)
with open(d + "/echomail.bbs", "wb") as f:
    f.write(b"".join(struct.pack("<H", p) for p in range(count)))
