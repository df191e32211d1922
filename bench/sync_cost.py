#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Wall time per run of two marvek builds, to show what the syncs of a safe
store cost: run in a folder on the file system to measure, e.g.

    python3 bench/sync_cost.py OLD/marvek NEW/marvek

Each run is timed on its own; the output file is reset before each one,
outside the time taken. Prints median / mean milliseconds per case."""
import os
import statistics
import subprocess
import sys
import time


def main():
    builds = sys.argv[1:3]
    open('small.txt', 'w').write(''.join(f'line {i}\r\n' for i in range(10)))
    open('big.txt', 'w').write(''.join('x' * 255 + '\r\n' for _ in range(16380)))
    if os.path.exists('base.res'):
        os.unlink('base.res')
    for i in range(50):
        subprocess.run([builds[0], 'small.txt', 'base.res', f'Item{i}'], stdout=subprocess.DEVNULL, check=True)
    base = open('base.res', 'rb').read()

    def reset_resource():
        open('out.res', 'wb').write(base)

    def reset_stream():
        open('out.STR', 'wb').write(b'old')

    def timed(binary, args, reset, runs):
        times = []
        for _ in range(runs):
            reset()
            started = time.perf_counter()
            subprocess.run([binary] + args, stdout=subprocess.DEVNULL, check=True)
            times.append((time.perf_counter() - started) * 1000)
        return statistics.median(times), statistics.mean(times)

    cases = [('10 lines into a part of 50 items', ['small.txt', 'out.res', 'Item7'], reset_resource, 300),
             ('10 lines to a stream file', ['small.txt', 'out.STR'], reset_stream, 300),
             ('16380 lines of 255 bytes into a part of 50 items', ['big.txt', 'out.res', 'Item7'], reset_resource, 30),
             ('16380 lines of 255 bytes to a stream file', ['big.txt', 'out.STR'], reset_stream, 30)]
    for name, args, reset, runs in cases:
        row = [name]
        for binary in builds:
            timed(binary, args, reset, 3)  # warm the caches
            median, mean = timed(binary, args, reset, runs)
            row.append(f'{median:.2f} / {mean:.2f}')
        print(' | '.join(row))


if __name__ == '__main__':
    main()
