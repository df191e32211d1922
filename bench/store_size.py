#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""One store into a resource file of 100 items and into one of 16000 items,
paired in one run: system calls and wall time of a whole marvek run.

    python3 bench/store_size.py [--marvek DIR] [--runs N]

Both files are made once with marvek-res build (items of two short lines);
each run stores a new item of one line into a fresh copy of its file (the
copy is made outside the time taken). The runs of the two sizes alternate,
so both see the same machine. Prints, per size: the system calls of one run
as strace -c counts them (all, and those on the files: read, write, lseek,
fsync), and the median and minimum wall time; last the ratio of the medians.
DIR holds marvek and marvek-res (default build/)."""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIZES = (100, 16000)
FILE_CALLS = ('read', 'write', 'lseek', 'fsync', 'pread64', 'pwrite64')


def make_file(folder, tools, count):
    texts = os.path.join(folder, 't%d' % count)
    os.makedirs(texts)
    listing = os.path.join(folder, 'items%d.list' % count)
    with open(listing, 'w') as f:
        for i in range(count):
            name = os.path.join(texts, 'i%05d.txt' % i)
            with open(name, 'wb') as t:
                t.write(b'Item %d\r\nsecond line\r\n' % i)
            f.write('%s\tKey%05d\n' % (name, i))
    base = os.path.join(folder, 'base%d.res' % count)
    subprocess.run([os.path.join(tools, 'marvek-res'), 'build', base, '--items', listing, '--quiet'],
                   check=True)
    return base


def calls(folder, marvek, base):
    out = os.path.join(folder, 'out.res')
    shutil.copyfile(base, out)
    counts = os.path.join(folder, 'calls.txt')
    subprocess.run(['strace', '-f', '-c', '-o', counts, marvek, 'new.txt', out, 'NewKey'], cwd=folder,
                   check=True, stdout=subprocess.DEVNULL)
    total = 0
    files = {}
    for line in open(counts):
        fields = line.split()
        if len(fields) >= 5 and fields[-1] == 'total':
            total = int(fields[-3])
        elif len(fields) >= 5 and fields[-1] in FILE_CALLS:
            files[fields[-1]] = int(fields[-3] if fields[-2].isdigit() and len(fields) == 6 else fields[-2])
    return total, files


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--marvek', default=os.path.join(here, 'build'))
    parser.add_argument('--runs', type=int, default=41)
    args = parser.parse_args()
    marvek = os.path.join(args.marvek, 'marvek')
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, 'new.txt'), 'wb') as f:
            f.write(b'Hello\r\n')
        bases = {n: make_file(folder, args.marvek, n) for n in SIZES}
        have_strace = shutil.which('strace') is not None
        counted = {n: calls(folder, marvek, bases[n]) if have_strace else (None, {}) for n in SIZES}
        times = {n: [] for n in SIZES}
        out = os.path.join(folder, 'out.res')
        for _ in range(args.runs + 1):  # the first round warms the caches and is dropped
            for n in SIZES:
                shutil.copyfile(bases[n], out)
                started = time.perf_counter()
                subprocess.run([marvek, 'new.txt', out, 'NewKey'], cwd=folder, check=True,
                               stdout=subprocess.DEVNULL)
                times[n].append((time.perf_counter() - started) * 1000)
        print('| items in the file | size | system calls | on the files | median ms | min ms |')
        print('|---|---|---|---|---|---|')
        for n in SIZES:
            total, files = counted[n]
            shown = ', '.join('%s %d' % (k, files[k]) for k in FILE_CALLS if k in files)
            t = times[n][1:]
            print('| %d | %d | %s | %s | %.2f | %.2f |' % (n, os.path.getsize(bases[n]), total, shown,
                                                        statistics.median(t), min(t)))
        ratio = statistics.median(times[SIZES[1]][1:]) / statistics.median(times[SIZES[0]][1:])
        print('\nmedian %d items / %d items: %.2fx' % (SIZES[1], SIZES[0], ratio))
    return 0


if __name__ == '__main__':
    sys.exit(main())
