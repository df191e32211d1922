#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Side-by-side timings of the runs the buffered file stream speeds up, for
two builds in one run: BEFORE and AFTER (build folders holding marvek and
marvek-res), the floors of bench/floor_once.c, and dd.

  bench/buffered_io.py BEFORE AFTER [ROUNDS]     (default 21 rounds)

Each round runs every command once, in a fixed order, so the builds meet the
same load; the table gives medians over the rounds of wall time (wait4, to
the microsecond) and user and system CPU time, and each ratio is taken
within the run. Peak memory is the median of 7 more rounds under
bench/peak_pages.c: the most pages resident, the most of them anonymous
(heap, stacks, static data), and the kernel's high-water mark (what
/usr/bin/time reports, which is off by up to 31 pages per CPU the command ran
on); the file-backed pages move by up to 200 KiB from run to run, the
anonymous ones not at all. Files a command changes are put back before it,
untimed. Console text goes to a file.

  str      the largest text (16380 lines of 255 bytes) to a stream file
  res      the same text to a new resource file (item Txt)
  dd       dd bs=1M conv=fsync of the stream file's bytes, then a rename
  floor    floor_once: one read, one write, a sync, a rename, a folder sync
  floor str, no folder sync   the same without the folder sync
  start-up marvek --version: the program loaded, its locale and banner
  str ... console to null     the stream file with the console to /dev/null
  store N  a one-line item into a resource file of N items
  compact  marvek-res compact of 16000 items x 20 versions (122 MB)
  read     floor_once read: the 122 MB file read once in 1 MiB reads
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))


def run(command, reset=None, after=None, stdout_path="console.out"):
    if reset:
        reset()
    out = os.open(stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        os.dup2(out, 1)
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 2)
        os.execv(command[0], command)
    _, status, usage = os.wait4(pid, 0)
    if after:
        after()
    wall = time.perf_counter() - start
    os.close(out)
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{command} failed: {status}")
    return wall, usage.ru_utime, usage.ru_stime, 0


def main():
    before, after = (os.path.abspath(p) for p in sys.argv[1:3])
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 21
    work = tempfile.mkdtemp(prefix="mvk-bench-", dir=os.environ.get("BENCH_DIR", "/var/tmp"))
    os.chdir(work)
    floor = os.path.join(work, "floor_once")
    subprocess.run(["cc", "-O2", "-o", floor, os.path.join(here, "floor_once.c")], check=True)
    peak_pages = os.path.join(work, "peak_pages")
    subprocess.run(["cc", "-O2", "-o", peak_pages, os.path.join(here, "peak_pages.c")], check=True)
    line_chars = bytes(range(0x21, 0x7F))
    with open("big.TXT", "wb") as f:
        for i in range(16380):
            start = i % len(line_chars)
            f.write((line_chars[start:] + line_chars * 4)[:255] + b"\r\n")
    with open("small.TXT", "wb") as f:
        f.write(b"one line\r\n")
    make = os.path.join(here, "make_resource_file.py")
    for name, args in (("n100", "100 1 1 8"), ("n16000", "16000 1 1 8"), ("v20", "16000 20 3 124")):
        subprocess.run([sys.executable, make, name + ".res", *args.split()], check=True)
    subprocess.run([floor, "str", "big.TXT", "ref.STR"], check=True)

    def remove(*names):
        return lambda: [os.path.exists(n) and os.unlink(n) for n in names]

    def copy(source, target):
        return lambda: shutil.copyfile(source, target)

    commands = {}
    for label, build in (("before", before), ("after", after)):
        marvek = os.path.join(build, "marvek")
        res = os.path.join(build, "marvek-res")
        commands[f"str {label}"] = ([marvek, "big", "out.STR"], remove("out.STR"), None)
        commands[f"str {label}, console to null"] = ([marvek, "big", "out.STR"], remove("out.STR"), None, os.devnull)
        commands[f"start-up {label}"] = ([marvek, "--version"], None, None)
        commands[f"res {label}"] = ([marvek, "big", "out.res", "Txt"], remove("out.res"), None)
        for n in ("100", "16000"):
            commands[f"store {n} {label}"] = ([marvek, "small", "s.res", "NewItem"], copy(f"n{n}.res", "s.res"), None)
        commands[f"compact {label}"] = ([res, "compact", "c.res"], copy("v20.res", "c.res"), None)
    commands["dd"] = (
        ["/bin/dd", "if=ref.STR", "of=dd.new", "bs=1M", "conv=fsync", "status=none"],
        remove("dd.STR"),
        lambda: os.rename("dd.new", "dd.STR"),
    )
    commands["floor str"] = ([floor, "str", "big.TXT", "floor.STR"], remove("floor.STR"), None)
    commands["floor res"] = ([floor, "res", "big.TXT", "floor.res"], remove("floor.res"), None)
    commands["floor str, no folder sync"] = (
        [floor, "str", "big.TXT", "floor.STR", "no-folder-sync"], remove("floor.STR"), None)
    commands["read"] = ([floor, "read", "v20.res"], None, None)

    samples = {name: [] for name in commands}
    peaks = {}
    started = time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime())
    for _ in range(rounds):
        for name, (command, reset, after_step, *stdout) in commands.items():
            samples[name].append(run(command, reset, after_step, *stdout))
    ended = time.strftime("%H:%M:%S UTC", time.gmtime())
    medians = {name: [statistics.median(s[i] for s in got) for i in range(3)] for name, got in samples.items()}
    # Peak memory from peak_pages, a small process that forks the command: a
    # child forked from this interpreter would count its pages.
    for _ in range(7):
        for name, (command, reset, after_step, *stdout) in commands.items():
            if reset:
                reset()
            subprocess.run([peak_pages, "peak.txt", *command],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            if after_step:
                after_step()
            with open("peak.txt") as f:
                peaks.setdefault(name, []).append([int(v) for v in f.read().split()])
    for name in commands:
        medians[name] += [statistics.median(p[i] for p in peaks[name]) for i in range(3)]

    print(f"{rounds} rounds, {started} to {ended}, load average {os.getloadavg()[0]:.1f}, in {work}")
    print()
    print("| run | wall ms | user ms | sys ms | peak KiB | anonymous KiB | VmHWM KiB |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for name, (wall, user, system, rss, anonymous, mark) in medians.items():
        print(f"| {name} | {wall * 1e3:.2f} | {user * 1e3:.2f} | {system * 1e3:.2f} | {rss:.0f} | "
              f"{anonymous:.0f} | {mark:.0f} |")
    print()

    def ratio(a, b):
        return medians[a][0] / medians[b][0]

    print("| ratio (median wall times) | before | after |")
    print("|---|---:|---:|")
    for what, a, b in (
        ("text to stream file / dd + rename", "str {}", "dd"),
        ("text to stream file / floor", "str {}", "floor str"),
        ("text to new resource file / dd + rename", "res {}", "dd"),
        ("text to new resource file / floor", "res {}", "floor res"),
        ("store into 16000 items / into 100 items", "store 16000 {}", "store 100 {}"),
        ("compact 122 MB / reading it once", "compact {}", "read"),
    ):
        print(f"| {what} | {ratio(a.format('before'), b.format('before')):.2f} | "
              f"{ratio(a.format('after'), b.format('after')):.2f} |")
    print(f"| after / before, text to stream file | | {ratio('str after', 'str before'):.3f} |")
    print()
    print("| peak memory, after / before (medians) | peak | anonymous | VmHWM |")
    print("|---|---:|---:|---:|")
    for run_name in ("str", "res", "store 100", "store 16000", "compact"):
        a, b = medians[f"{run_name} after"], medians[f"{run_name} before"]
        print(f"| {run_name} | {a[3] / b[3]:.3f} | {a[4] / b[4]:.3f} | {a[5] / b[5]:.3f} |")
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
