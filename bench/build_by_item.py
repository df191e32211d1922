#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times a resource file built item by item: COUNT runs of
`marvek small.TXT FILE ItemNNNNN`, each adding a one-line item, into a file
that holds START items already (made by bench/make_resource_file.py; 0: no
file), and prints the total and the mean per store.

  bench/build_by_item.py BUILD COUNT [START]
"""
import os
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
build, count = os.path.abspath(sys.argv[1]), int(sys.argv[2])
start = int(sys.argv[3]) if len(sys.argv) > 3 else 0
work = tempfile.mkdtemp(prefix="mvk-build-", dir=os.environ.get("BENCH_DIR", "/var/tmp"))
os.chdir(work)
with open("small.TXT", "wb") as f:
    f.write(b"one line\r\n")
if start:
    subprocess.run([sys.executable, os.path.join(here, "make_resource_file.py"), "many.res", str(start), "1", "1", "8"],
                   check=True)
marvek = os.path.join(build, "marvek")
with open(os.devnull, "wb") as devnull:
    began = time.perf_counter()
    for i in range(start, start + count):
        subprocess.run([marvek, "small", "many.res", "Item%05d" % i], stdout=devnull, check=True)
    took = time.perf_counter() - began
size = os.path.getsize("many.res")
subprocess.run(["rm", "-rf", work])
print(f"{build}: {count} stores from {start} to {start + count} items: {took:.2f} s, "
      f"{took / count * 1e3:.2f} ms a store, file {size} bytes")
