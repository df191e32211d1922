#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A 2-line compile in a folder of many entries against the same in a folder
of few, paired in one run: each round runs the two in turn (the order
alternating from round to round), so both meet the same load, and the
ratio is taken within each pair.

  bench/folder_size.py BUILD [ROUNDS] [BIG] [SMALL] [BASE]
      (default 201 rounds, 20000 and 100 entries, folders under /tmp)

BUILD is a build folder holding marvek. Each folder holds the text a.TXT,
the output out.STR from the round before, and empty files up to the count.
The run writes out.STR (a new file beside it, synced, renamed over it, the
folder synced). Printed: the medians of wall time (fork to wait4) in each
folder, the median of the pair ratios, and the getdents64 calls of one run
in the big folder (strace, when it is there).
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def make_folder(base, entries):
    folder = tempfile.mkdtemp(prefix=f"mvk-folder-{entries}-", dir=base)
    with open(os.path.join(folder, "a.TXT"), "wb") as text:
        text.write(b"first line\r\nsecond line\r\n")
    for i in range(entries - 2):
        open(os.path.join(folder, f"f{i:06d}"), "wb").close()
    return folder


def timed(marvek, folder):
    with open(os.devnull, "wb") as null:
        start = time.perf_counter_ns()
        pid = os.fork()
        if pid == 0:
            os.chdir(folder)
            os.dup2(null.fileno(), 1)
            try:
                os.execv(marvek, [marvek, "a.TXT", "out.STR"])
            finally:
                os._exit(127)
        _, status, _ = os.wait4(pid, 0)
        elapsed = time.perf_counter_ns() - start
    if status != 0:
        sys.exit(f"marvek failed in {folder}: {status}")
    return elapsed / 1000.0


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 201
    big = int(sys.argv[3]) if len(sys.argv) > 3 else 20000
    small = int(sys.argv[4]) if len(sys.argv) > 4 else 100
    base = sys.argv[5] if len(sys.argv) > 5 else "/tmp"
    marvek = os.path.abspath(os.path.join(build, "marvek"))
    folders = {big: make_folder(base, big), small: make_folder(base, small)}
    try:
        times = {big: [], small: []}
        ratios = []
        for _ in range(3):  # warm the caches
            for entries in (big, small):
                timed(marvek, folders[entries])
        for r in range(rounds):
            order = (big, small) if r % 2 == 0 else (small, big)
            pair = {entries: timed(marvek, folders[entries]) for entries in order}
            for entries in order:
                times[entries].append(pair[entries])
            ratios.append(pair[big] / pair[small])
        print(f"{rounds} pairs, alternating; wall time of one run, median (us)")
        print(f"  {big:6d} entries: {statistics.median(times[big]):9.1f}")
        print(f"  {small:6d} entries: {statistics.median(times[small]):9.1f}")
        print(f"  ratio {big}/{small}, median of the pairs: {statistics.median(ratios):.3f}")
        q = statistics.quantiles(ratios, n=4)
        print(f"  quartiles of the pair ratios: {q[0]:.3f} {q[2]:.3f}")
        if shutil.which("strace"):
            trace = subprocess.run(["strace", "-f", "-e", "trace=getdents64", "-o", "/dev/stdout", marvek,
                                    "a.TXT", "out.STR"], cwd=folders[big], capture_output=True, text=True)
            calls = sum(1 for line in trace.stdout.splitlines() if "getdents64(" in line)
            print(f"  getdents64 calls of one run in the {big}-entry folder: {calls}")
    finally:
        for folder in folders.values():
            shutil.rmtree(folder)


if __name__ == "__main__":
    main()
