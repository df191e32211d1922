#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""marvek-res compact against one warm read of the same file, for two builds
in one run: BEFORE and AFTER (build folders holding marvek-res).

  bench/compaction.py BEFORE AFTER [ROUNDS]     (default 15 rounds)

Two files of 16,000 items, each record a string list of 3 lines of 40 bytes
(131 bytes), about 87 MB:
  scattered  stored in 80 rounds, round r storing the items whose number
             modulo 80 is r or more, so item i is stored last in round
             i % 80 and the live records lie spread over the whole file
  together   every item stored 41 times in turn, so the live records (the
             last round's) lie together at the end

Each round runs, for each file, the compaction of each build, the read
(bench/floor_once.c read: the file read once in 1 MiB reads, warm) and the
replacement floor (bench/replace_floor.c: the same read, then the compacted
size written beside the file in one write, synced, renamed over it, which
frees the old inode, and the folder synced), in an order that alternates
from round to round; a command that replaces the file works on a fresh
copy, made untimed before it. The table gives the medians of the wall times
and of the ratios taken within each round. The compacted files of the two
builds are compared byte for byte (cmp).
"""
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
ITEMS = 16000


def record(key, version):
    lines = [(b"%s v%d line %d " % (key, version, n)).ljust(40, b".")[:40] for n in range(3)]
    body = struct.pack("<HHHH", 20023, len(lines), 10, 10)
    for line in lines:
        body += bytes([len(line)]) + line
    return body


def write_part(path, stores):
    """A part of the stores (item number, version) in order, as stores one
    after another leave it: the index names each item's last record."""
    keys = [b"Item%05d" % i for i in range(ITEMS)]
    where = {}
    with open(path, "wb") as f:
        f.write(b"\0" * 12)
        position = 12
        chunk = []
        for item, version in stores:
            r = record(keys[item], version)
            chunk.append(r)
            where[item] = (position, len(r))
            position += len(r)
            if len(chunk) >= 4096:
                f.write(b"".join(chunk))
                chunk = []
        f.write(b"".join(chunk))
        index_position = position
        index = struct.pack("<HHH", ITEMS, (ITEMS + 7) // 8 * 8, 8)
        for i, key in enumerate(keys):
            index += struct.pack("<ii", *where[i]) + bytes([len(key)]) + key
        index += b"\0"
        f.write(index)
        part_size = index_position + len(index)
        f.write(b"FBBL" + struct.pack("<i", part_size + 8))
        f.seek(0)
        f.write(b"FBPR" + struct.pack("<ii", part_size, index_position))


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    before, after = (os.path.abspath(p) for p in sys.argv[1:3])
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 15
    work = tempfile.mkdtemp(prefix="mvk-compact-", dir=os.environ.get("BENCH_DIR", "/var/tmp"))
    os.chdir(work)
    floor = os.path.join(work, "floor_once")
    subprocess.run(["cc", "-O2", "-o", floor, os.path.join(here, "floor_once.c")], check=True)
    replace = os.path.join(work, "replace_floor")
    subprocess.run(["cc", "-O2", "-o", replace, os.path.join(here, "replace_floor.c")], check=True)
    write_part("scattered.res", [(i, r) for r in range(80) for i in range(ITEMS) if i % 80 >= r])
    write_part("together.res", [(i, v) for v in range(41) for i in range(ITEMS)])
    builds = {"before": os.path.join(before, "marvek-res"), "after": os.path.join(after, "marvek-res")}

    # The outputs of the two builds, byte for byte.
    for name in ("scattered", "together"):
        for label, res in builds.items():
            shutil.copyfile(f"{name}.res", f"{name}.{label}.res")
            subprocess.run([res, "compact", f"{name}.{label}.res"], check=True)
        same = subprocess.run(["cmp", f"{name}.before.res", f"{name}.after.res"]).returncode == 0
        print(f"{name}: {os.path.getsize(name + '.res')} bytes, compacted to "
              f"{os.path.getsize(name + '.after.res')}; before and after {'identical' if same else 'DIFFER'}")

    samples = {}
    ratios = {}
    started = time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime())
    loads = []
    for round_number in range(rounds):
        for name in ("scattered", "together"):
            steps = [("read", None), ("replace", None)] + list(builds.items())
            if round_number % 2:
                steps.reverse()
            got = {}
            for label, res in steps:
                if label == "read":
                    got[label] = timed([floor, "read", f"{name}.res"])
                elif label == "replace":
                    shutil.copyfile(f"{name}.res", "c.res")
                    got[label] = timed([replace, "c.res", str(os.path.getsize(f"{name}.after.res"))])
                else:
                    shutil.copyfile(f"{name}.res", "c.res")
                    got[label] = timed([res, "compact", "c.res"])
            for label, wall in got.items():
                samples.setdefault((name, label), []).append(wall)
            for label in builds:
                ratios.setdefault((name, label), []).append(got[label] / got["read"])
                ratios.setdefault((name, label, "replace"), []).append(got[label] / got["replace"])
        loads.append(os.getloadavg()[0])
    ended = time.strftime("%H:%M:%S UTC", time.gmtime())
    print(f"{rounds} rounds, {started} to {ended}, load average {min(loads):.1f} to {max(loads):.1f}, in {work}")
    print()
    print("| file | read ms | replace floor ms | compact before ms | compact after ms | before / read | "
          "after / read | before / replace floor | after / replace floor |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for name in ("scattered", "together"):
        median = {label: statistics.median(samples[(name, label)]) * 1e3 for label in ("read", "replace", *builds)}
        r = {key[1:]: statistics.median(v) for key, v in ratios.items() if key[0] == name}
        print(f"| {name} | {median['read']:.1f} | {median['replace']:.1f} | {median['before']:.1f} | "
              f"{median['after']:.1f} | {r[('before',)]:.2f} | {r[('after',)]:.2f} | "
              f"{r[('before', 'replace')]:.2f} | {r[('after', 'replace')]:.2f} |")
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
