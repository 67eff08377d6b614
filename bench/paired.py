#!/usr/bin/env python3
# paired.py RUNS NAME=CMD ... : runs the commands in turn, RUNS rounds, and prints each one's
# median wall time and its ratio to the first command's median.
import subprocess, sys, time, statistics
runs = int(sys.argv[1])
cmds = [a.split("=", 1) for a in sys.argv[2:]]
times = {n: [] for n, _ in cmds}
for _ in range(2):
    for n, c in cmds: subprocess.run(c, shell=True, check=True, stdout=subprocess.DEVNULL)
for _ in range(runs):
    for n, c in cmds:
        t = time.perf_counter(); subprocess.run(c, shell=True, check=True, stdout=subprocess.DEVNULL); times[n].append(time.perf_counter() - t)
base = statistics.median(times[cmds[0][0]])
for n, _ in cmds:
    m = statistics.median(times[n])
    print(f"{n:12s} median {m*1000:7.1f} ms   ratio to {cmds[0][0]}: {m/base:5.2f}")
