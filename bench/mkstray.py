#!/usr/bin/env python3
# mkstray.py DIR N [LINES]: N stored messages 1.msg .. N.msg in DIR, echomail of the four
# benchmark areas (BENCH.ONE .. BENCH.FOUR) with their AREA line and LINES lines of 70
# characters (20 unless given), as a toss finds them to import.  With LINES 2 each text takes
# one block, so that 30,000 of them fit in one base.
import os, struct, sys
d, n = sys.argv[1], int(sys.argv[2])
lines = int(sys.argv[3]) if len(sys.argv) > 3 else 20
os.makedirs(d, exist_ok=True)
def field(s, w):
    b = s.encode()[:w - 1]
    return b + b"\0" * (w - len(b))
for i in range(1, n + 1):
    head = field("Anna", 36) + field("All", 36) + field("Stray %d" % i, 72) + field("05 Mar 91  14:02:33", 20)
    head += struct.pack("<13H", 0, 1, 2, 0, 250, 250, 2, 2, 0, 0, 0, 0x100, 0)
    text = "AREA:BENCH.%s\r" % ["ONE", "TWO", "THREE", "FOUR"][i % 4] + ("x" * 70 + "\r") * lines
    with open(os.path.join(d, "%d.msg" % i), "wb") as f:
        f.write(head + text.encode() + b"\0")
