#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times the compiler against its floor, side by side.

The floor (bench/floor.c) makes the same system calls as `marvek big` and
writes the same bytes, with nothing else. It runs in two forms: the calls of
the format alone, and those plus a safe replacement of the stream file
(written beside it, synced, renamed over it, the folder synced), which is
what marvek does when a stream file is written. This script builds it, generates the
largest legal text (16380 lines of 255 bytes, CR LF after each), checks that
both programs write byte-identical stream files and console text, and then
times paired runs (floor, then marvek, alternating) with standard output to a
file and through a pipe. It prints a Markdown table of medians (wall time,
user and system CPU time from wait4, peak resident memory from
/usr/bin/time) with the mean user time, the read and write calls of each on
the text, output and console files (when strace is there), the
instructions each executes (when valgrind is there), and the ratios.

User time needs care. Linux splits a process's CPU time into user and
system time by sampling at the scheduler tick (250 Hz on the machine of
docs/performance.md: every 4 ms), and a run here lasts about 20 ticks, so
the user time of one run is a rough share of its total and the median of a
few dozen runs is a coarse step. The mean over the runs is not biased by
the steps, so the table gives it beside the median and the user ratio is
taken on the means; the more runs, the closer it gets (100 runs bring it
within a few per cent). The instructions each program executes in user
space (valgrind, when it is there) are the figure that does not move.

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
    """One run of `program big` in work; returns wall, user and system time (s).
    program is a path, or a list of the path and extra arguments."""
    command = Command(program)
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
        os.execv(command[0], command)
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
        sys.exit(f"{command} failed: {status}")
    return wall, usage.ru_utime, usage.ru_stime


def peak_kib(program, work):
    """Peak resident memory of one run, as /usr/bin/time sees it (a forked
    Python child would count the interpreter's pages as well)."""
    peaks = []
    for _ in range(3):
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", "peak.txt"] + Command(program), cwd=work,
                              stdout=subprocess.DEVNULL, check=True)
        with open(os.path.join(work, "peak.txt")) as f:
            peaks.append(int(f.read().split()[-1]))
    return statistics.median(peaks)


def Command(program):
    """The command line of one run: `program big [extra arguments]`."""
    if isinstance(program, list):
        return [program[0], "big"] + program[1:]
    return [program, "big"]


def call_counts(program, work):
    """Read and write calls on the text file, the output file and standard
    output, as strace sees them: {(call, file): count}."""
    log = os.path.join(work, "strace.log")
    with open(os.path.join(work, "console.out"), "wb") as console:
        subprocess.run(["strace", "-qq", "-y", "-e", "trace=read,write,fsync,fdatasync,rename,renameat,renameat2",
                        "-o", log] + Command(program), cwd=work,
                       stdout=console, check=True)
    counts = {}
    with open(log) as f:
        for line in f:
            call = line.split("(", 1)[0]
            if call.startswith("rename"):
                call, name = "rename", "-"
            else:
                target = line.split("<", 1)[1].split(">", 1)[0] if "<" in line else "?"
                name = os.path.basename(target)
                if name.startswith(".") and name.endswith("~"):
                    name = "big.STR"  # written beside it, then renamed over it
                elif target == work:
                    name = "the folder"
                elif name not in ("big.TXT", "big.STR", "console.out"):
                    continue
            counts[(call, name)] = counts.get((call, name), 0) + 1
    return counts


def user_instructions(program, work):
    """Instructions executed in user space by one run, console to /dev/null."""
    log = os.path.join(work, "callgrind.log")
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", "--log-file=" + log]
                   + Command(program), cwd=work, stdout=subprocess.DEVNULL, check=True)
    with open(log) as f:
        for line in f:
            if "Collected :" in line:
                return int(line.split(":")[-1].strip().replace(",", ""))
    sys.exit(f"no instruction count from valgrind for {Command(program)}")


def outputs(program, work):
    run_once(program, work, False)
    for name in os.listdir(work):
        if name.startswith(".") and name.endswith("~"):
            sys.exit(f"{Command(program)} left {name} behind")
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
        programs = {"floor": [floor], "floor, safe": [floor, "safe"], "marvek": [marvek]}
        reference = outputs(programs["marvek"], work)
        for label in ("floor", "floor, safe"):
            if outputs(programs[label], work) != reference:
                sys.exit(f"{label} and marvek do not write the same bytes")

        print("| stdout | program | wall (ms) | user (ms) | user, mean (ms) | system (ms) | peak (KiB) |")
        print("|---|---|---|---|---|---|---|")
        ratios = []
        for to_pipe in (False, True):
            where = "pipe" if to_pipe else "file"
            samples = {label: [] for label in programs}
            for _ in range(runs):
                for label, command in programs.items():
                    samples[label].append(run_once(command, work, to_pipe))
            medians = {}
            user_means = {}
            for label, command in programs.items():
                medians[label] = [statistics.median(c) for c in zip(*samples[label])]
                user_means[label] = statistics.mean(sample[1] for sample in samples[label])
                wall, user, system = medians[label]
                print(f"| {where} | {label} | {wall * 1000:.1f} | {user * 1000:.1f} "
                      f"| {user_means[label] * 1000:.1f} | {system * 1000:.1f} | {peak_kib(command, work):.0f} |")
            for label in ("floor", "floor, safe"):
                wall = medians["marvek"][0] / medians[label][0]
                user = user_means["marvek"] / user_means[label] if user_means[label] > 0 else float("nan")
                ratios.append((where, label, wall, user))
        print()
        if shutil.which("strace"):
            counts = {label: call_counts(command, work) for label, command in programs.items()}
            keys = sorted(set().union(*counts.values()))
            print("| call | file | " + " | ".join(programs) + " |")
            print("|---|---|" + "---|" * len(programs))
            for key in keys:
                print(f"| {key[0]} | {key[1]} | " + " | ".join(str(counts[p].get(key, 0)) for p in programs) + " |")
            print()
        if shutil.which("valgrind"):
            instructions = {label: user_instructions(command, work) for label, command in programs.items()}
            print("| program | instructions in user space |")
            print("|---|---|")
            for label, count in instructions.items():
                print(f"| {label} | {count:,} |")
            print()
            print(f"marvek executes {instructions['marvek'] / instructions['floor']:.2f} times the floor's "
                  "instructions.")
            print()
        print(f"{runs} runs of each, taken in turn. Ratios marvek / floor (wall: medians; user: means):")
        print()
        print("| stdout | against | wall | user |")
        print("|---|---|---|---|")
        for where, label, wall, user in ratios:
            print(f"| {where} | {label} | {wall:.2f} | {user:.2f} |")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
