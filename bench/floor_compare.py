#!/usr/bin/env python3
"""Times the compiler against its floor, side by side.

The floor (bench/floor.c) makes the same system calls as `marvek big` and
writes the same bytes, with nothing else. This script builds it, generates the
largest legal text (16380 lines of 255 bytes, CR LF after each), checks that
both programs write byte-identical stream files and console text, and then
times paired runs (floor, then marvek, alternating) with standard output to a
file and through a pipe. It prints a Markdown table of medians (wall time,
user and system CPU time, peak resident memory, from /usr/bin/time) and the ratios.

Usage: bench/floor_compare.py path/to/marvek [runs]   (default 20 runs)
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def make_text(path):
    chars = bytes(range(0x21, 0x7F))
    with open(path, "wb") as f:
        for i in range(16380):
            start = i % len(chars)
            f.write((chars[start:] + chars * 4)[:255] + b"\r\n")


def run_once(program, work, to_pipe):
    """One run of `program big` in work; returns wall, user and system time (s)."""
    sink = None
    if to_pipe:
        read_end, write_end = os.pipe()
    else:
        sink = os.open(os.path.join(work, "console.out"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        os.chdir(work)
        if to_pipe:
            os.close(read_end)
            os.dup2(write_end, 1)
        else:
            os.dup2(sink, 1)
        os.execv(program, [program, "big"])
    if to_pipe:
        os.close(write_end)
        while os.read(read_end, 65536):
            pass
        os.close(read_end)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    if sink is not None:
        os.close(sink)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{program} failed: {status}")
    return wall, usage.ru_utime, usage.ru_stime


def peak_kib(program, work):
    """Peak resident memory of one run, as /usr/bin/time sees it (a forked
    Python child would count the interpreter's pages as well)."""
    peaks = []
    for _ in range(3):
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", "peak.txt", program, "big"], cwd=work,
                              stdout=subprocess.DEVNULL, check=True)
        with open(os.path.join(work, "peak.txt")) as f:
            peaks.append(int(f.read().split()[-1]))
    return statistics.median(peaks)


def outputs(program, work):
    run_once(program, work, False)
    with open(os.path.join(work, "big.STR"), "rb") as f:
        stream = f.read()
    with open(os.path.join(work, "console.out"), "rb") as f:
        console = f.read()
    return stream, console


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    marvek = os.path.realpath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    work = tempfile.mkdtemp()
    try:
        floor = os.path.join(work, "floor")
        subprocess.run([os.environ.get("CC", "cc"), "-O2", "-o", floor, os.path.join(HERE, "floor.c")],
                       check=True)
        make_text(os.path.join(work, "big.TXT"))
        if outputs(floor, work) != outputs(marvek, work):
            sys.exit("the floor and marvek do not write the same bytes")

        print("| stdout | program | wall (ms) | user (ms) | system (ms) | peak (KiB) |")
        print("|---|---|---|---|---|---|")
        ratios = []
        for to_pipe in (False, True):
            samples = {floor: [], marvek: []}
            for _ in range(runs):
                for program in (floor, marvek):
                    samples[program].append(run_once(program, work, to_pipe))
            medians = {}
            for program, label in ((floor, "floor"), (marvek, "marvek")):
                columns = list(zip(*samples[program]))
                medians[program] = [statistics.median(c) for c in columns]
                wall, user, system = medians[program]
                peak = peak_kib(program, work)
                print(f"| {'pipe' if to_pipe else 'file'} | {label} | {wall * 1000:.1f} | {user * 1000:.1f} "
                      f"| {system * 1000:.1f} | {peak:.0f} |")
            f, m = medians[floor], medians[marvek]
            ratios.append(("pipe" if to_pipe else "file", m[0] / f[0], m[1] / f[1] if f[1] > 0 else float("nan")))
        print()
        print(f"Medians of {runs} paired runs. Ratio marvek / floor:")
        print()
        print("| stdout | wall | user |")
        print("|---|---|---|")
        for where, wall, user in ratios:
            print(f"| {where} | {wall:.2f} | {user:.2f} |")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
