#!/usr/bin/env python3
# small_toss.py WORK MIRLET [ROUNDS] - the tosses a point runs after every mail session, against
# CrashMail II into JAM: a toss of 50 echomail into a point that holds 3,000 ("small"), and a
# toss with nothing to toss ("empty"). Each run gets a fresh copy of its point, laid out
# untimed; only the tosser's process is timed. The four kinds of run alternate, ROUNDS rounds
# (default 40); prints each one's median and MIRLET's ratio to CrashMail II. The copy is
# written through to the disk before the packet is put in place (untimed).
#
# With FLOOR set to a compiled bench/synced_floor.c, the small toss is also set against the
# least a toss that keeps its messages when the power fails must do: the floor writes the 50
# messages' records after those of a copy of MIRLET's point and syncs the five files.
#
# The packets come from mkpkt.py (MKPKT, default ../shared/bench/mkpkt.py beside the repo):
# 3,000 and 50 echomail of 1,500 bytes over four areas, with MSGIDs of their own. CrashMail II
# runs with the settings of shared/bench/crashmail_anchor.sh (DUPEMODE IGNORE, areas declared,
# NOSECURITY); MIRLET with its defaults (the duplicate check on, no history).
import os, shutil, statistics, subprocess, sys, time

work = os.path.abspath(sys.argv[1])
mirlet = os.path.abspath(sys.argv[2])
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 40
here = os.path.dirname(os.path.abspath(__file__))
mkpkt = os.environ.get("MKPKT", os.path.join(here, "..", "..", "shared", "bench", "mkpkt.py"))
crashmail = os.environ.get("CRASHMAIL", "crashmail")
floor = os.environ.get("FLOOR")
areas = ["BENCH.ONE", "BENCH.TWO", "BENCH.THREE", "BENCH.FOUR"]

CRASHMAIL_PREFS = """SYSOP "Point Sysop"
LOGFILE "@D@/crashmail.log"
LOGLEVEL 3
DUPEFILE "@D@/dupes" 200
DUPEMODE IGNORE
DEFAULTZONE 2
INBOUND "@D@/inbound"
OUTBOUND "@D@/outbound"
TEMPDIR "@D@/tmp"
CREATEPKTDIR "@D@/createpkt"
PACKETDIR "@D@/outbound"
STATSFILE "@D@/crashmail.stats"
NOROUTE
IMPORTSEENBY
AKA 2:280/100.5
NODE 2:280/100.0 "" ""
NETMAIL "NETMAIL" 2:280/100.5 JAM "@D@/msg/netmail"
AREA "BAD" 2:280/100.5 JAM "@D@/msg/bad"
""" + "".join('AREA "%s" 2:280/100.5 JAM "@D@/msg/%s"\n' % (a, a.lower()) for a in areas)

MIRLET_CTL = ("address 2:280/100.5\r\nbossnode 2:280/100\r\nhudson @D@/base\r\nnetmail @D@/netmail\r\n"
              "inbound @D@/inbound\r\noutbound @D@/outbound\r\n")


def packet(name, count, seed):
    path = os.path.join(work, name)
    if not os.path.exists(path):
        subprocess.run([sys.executable, mkpkt, "-n", str(count), "--area", ",".join(areas), "--text-size", "1500",
                        "--seed", str(seed), "-o", path], check=True, stdout=subprocess.DEVNULL)
    return path


def write_settings(point, tool):
    if tool == "mirlet":
        with open(os.path.join(point, "mirlet.ctl"), "w", newline="") as f:
            f.write(MIRLET_CTL.replace("@D@", point))
        with open(os.path.join(point, "areas.bbs"), "w", newline="") as f:
            f.write("".join("%d %s\r\n" % (i + 1, a) for i, a in enumerate(areas)))
    else:
        with open(os.path.join(point, "crashmail.prefs"), "w") as f:
            f.write(CRASHMAIL_PREFS.replace("@D@", point))


def command(point, tool):
    if tool == "floor":
        return [os.path.abspath(floor), os.path.join(point, "base"), os.path.join(point, "inbound", "00000002.pkt"),
                "50", "1500", "append"]
    if tool == "mirlet":
        return [mirlet, "toss", "-a" + os.path.join(point, "mirlet.ctl"), "-f" + os.path.join(point, "areas.bbs")]
    return [crashmail, "SETTINGS", os.path.join(point, "crashmail.prefs"), "TOSS", "NOSECURITY"]


def template(tool, big):
    """A point of `tool` that holds the 3,000 messages of `big`."""
    point = os.path.join(work, "template-" + tool)
    shutil.rmtree(point, ignore_errors=True)
    dirs = ["base", "netmail", "inbound", "outbound"] if tool == "mirlet" else \
        ["inbound", "outbound", "tmp", "createpkt", "msg"]
    for d in dirs:
        os.makedirs(os.path.join(point, d))
    write_settings(point, tool)
    shutil.copy(big, os.path.join(point, "inbound", "00000001.pkt"))
    subprocess.run(command(point, tool), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return point


def stored(point, tool):
    if tool == "mirlet":
        return os.path.getsize(os.path.join(point, "base", "MSGHDR.BBS")) // 187 \
            if os.path.exists(os.path.join(point, "base", "MSGHDR.BBS")) else \
            os.path.getsize(os.path.join(point, "base", "msghdr.bbs")) // 187
    return sum(os.path.getsize(os.path.join(point, "msg", f)) // 8
               for f in os.listdir(os.path.join(point, "msg")) if f.endswith(".jdx"))


os.makedirs(work, exist_ok=True)
big = packet("small-toss-3000.pkt", 3000, 21)
small = packet("small-toss-50.pkt", 50, 22)
templates = {tool: template(tool, big) for tool in ("mirlet", "crashmail")}
for tool, point in templates.items():
    if stored(point, tool) != 3000:
        sys.exit("small_toss.py: the %s template holds %d messages, not 3000" % (tool, stored(point, tool)))

runs = [(tool, kind) for kind in ("small", "empty") for tool in ("mirlet", "crashmail")]
if floor:
    runs.append(("floor", "small"))
    templates["floor"] = templates["mirlet"]
times = {run: [] for run in runs}
scratch = os.path.join(work, "run")
for r in range(rounds + 2):  # the first two rounds warm the caches and are not counted
    for tool, kind in runs:
        shutil.rmtree(scratch, ignore_errors=True)
        shutil.copytree(templates[tool], scratch, symlinks=True)
        write_settings(scratch, "mirlet" if tool == "floor" else tool)
        # The point's files are on the disk, as those of a point are between two mail
        # sessions; only the packet is new, as binkd leaves it. Without this sync the first
        # sync of a tosser that syncs would wait for the writing of the whole fresh copy.
        os.sync()
        if kind == "small":
            shutil.copy(small, os.path.join(scratch, "inbound", "00000002.pkt"))
        cmd = command(scratch, tool)
        t = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - t
        want = 3050 if kind == "small" else 3000
        if stored(scratch, "mirlet" if tool == "floor" else tool) != want:
            sys.exit("small_toss.py: %s %s stored %d messages, not %d" % (tool, kind, stored(scratch, tool), want))
        if r >= 2:
            times[(tool, kind)].append(elapsed)
shutil.rmtree(scratch, ignore_errors=True)

for kind in ("small", "empty"):
    m = statistics.median(times[("mirlet", kind)])
    c = statistics.median(times[("crashmail", kind)])
    print("%-6s MIRLET %6.1f ms   CrashMail II (JAM) %6.1f ms   MIRLET / CrashMail II %5.2f" %
          (kind, m * 1000, c * 1000, m / c))
if floor:
    f = statistics.median(times[("floor", "small")])
    m = statistics.median(times[("mirlet", "small")])
    print("small  the floor with its syncs %6.1f ms   MIRLET / floor %5.2f" % (f * 1000, m / f))
