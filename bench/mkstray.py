#!/usr/bin/env python3
# mkstray.py DIR N: N stored messages 1.msg .. N.msg in DIR, echomail of the four benchmark
# areas (BENCH.ONE .. BENCH.FOUR) with their AREA line, as a toss finds them to import.
import os, struct, sys
d, n = sys.argv[1], int(sys.argv[2])
os.makedirs(d, exist_ok=True)
def field(s, w):
    b = s.encode()[:w - 1]
    return b + b"\0" * (w - len(b))
for i in range(1, n + 1):
    head = field("Anna", 36) + field("All", 36) + field("Stray %d" % i, 72) + field("05 Mar 91  14:02:33", 20)
    head += struct.pack("<13H", 0, 1, 2, 0, 250, 250, 2, 2, 0, 0, 0, 0x100, 0)
    text = "AREA:BENCH.%s\r" % ["ONE", "TWO", "THREE", "FOUR"][i % 4] + ("x" * 70 + "\r") * 20
    with open(os.path.join(d, "%d.msg" % i), "wb") as f:
        f.write(head + text.encode() + b"\0")
