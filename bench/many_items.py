#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Many small items into one resource file, side by side in one run.

  bench/many_items.py [--marvek DIR] [--prefix PREFIX] [--runs N]

Times, as medians of N runs (wall time of the whole process) after one run
that is not timed (but for the 1000 marvek runs, timed once):
  - marvek-res build of 1000 and of 16000 small items (an item list);
  - marvek run once per item for 1000 items (a shell loop, one run);
  - glib-compile-resources on the same texts as files, and msgfmt on the
    same messages (a .po of one message per item), when they are installed;
  - a clean CMake build of 1000 items through marvek_add_resources with
    Ninja and with Make (configure not counted), and a build with nothing
    to do; this needs marvek installed under PREFIX (cmake --install).
Prints a Markdown table. DIR holds marvek and marvek-res (default build/).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def timed(command, cwd, runs, before=None, warm=True):
    # One run first, not timed, as for every command here: the first read of
    # a text just written also updates its access time (relatime), 16000
    # inode updates that only the first run after writing them pays.
    if warm:
        if before:
            before()
        subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    times = []
    for _ in range(runs):
        if before:
            before()
        start = time.perf_counter()
        subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def write_texts(folder, count):
    os.makedirs(folder, exist_ok=True)
    names = []
    for i in range(count):
        name = os.path.join(folder, "item%05d.txt" % i)
        with open(name, "wb") as f:
            f.write(b"Item %d\r\nsecond line of item %d\r\n" % (i, i))
        names.append(name)
    return names


def item_list(path, names):
    with open(path, "w") as f:
        for i, name in enumerate(names):
            f.write("%s\tItem%05d\n" % (name, i))


def gresource_xml(path, names, folder):
    with open(path, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<gresources>\n  <gresource prefix="/app">\n')
        for name in names:
            f.write("    <file>%s</file>\n" % os.path.relpath(name, folder))
        f.write("  </gresource>\n</gresources>\n")


def po_file(path, count):
    with open(path, "w") as f:
        f.write('msgid ""\nmsgstr "Content-Type: text/plain; charset=UTF-8\\n"\n\n')
        for i in range(count):
            f.write('msgid "Item%05d"\nmsgstr "Item %d\\nsecond line of item %d"\n\n' % (i, i, i))


def cmake_project(folder, names):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "CMakeLists.txt"), "w") as f:
        f.write("cmake_minimum_required(VERSION 3.20)\nproject(many NONE)\n"
                "find_package(marvek 1.0 CONFIG REQUIRED)\nset(items\n")
        for i, name in enumerate(names):
            f.write("  %s Item%05d\n" % (name, i))
        f.write(")\nmarvek_add_resources(TARGET texts OUTPUT app.res ITEMS ${items})\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--marvek", default=os.path.join(here, "build"))
    parser.add_argument("--prefix")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    marvek = os.path.join(os.path.abspath(args.marvek), "marvek")
    res = os.path.join(os.path.abspath(args.marvek), "marvek-res")
    rows = []
    work = tempfile.mkdtemp()
    try:
        names = {n: write_texts(os.path.join(work, "t%d" % n), n) for n in (1000, 16000)}
        for n in (1000, 16000):
            lst = os.path.join(work, "items%d.list" % n)
            item_list(lst, names[n])
            t = timed([res, "build", "out%d.res" % n, "--items", lst], work, args.runs)
            rows.append(("marvek-res build, %d items" % n, t))

        def fresh():
            if os.path.exists(os.path.join(work, "runs.res")):
                os.remove(os.path.join(work, "runs.res"))
        loop = "for i in $(seq 0 999); do %s t1000/item$(printf %%05d $i).txt runs.res Item$(printf %%05d $i)" \
               " > /dev/null; done" % marvek
        t = timed(["bash", "-c", loop], work, 1, fresh, warm=False)
        rows.append(("marvek run once per item, 1000 items", t))
        with open(os.path.join(work, "runs.res"), "rb") as a, open(os.path.join(work, "out1000.res"), "rb") as b:
            if a.read() != b.read():
                sys.exit("marvek-res build and the marvek runs made other files")

        if shutil.which("glib-compile-resources"):
            for n in (1000, 16000):
                xml = os.path.join(work, "t%d.gresource.xml" % n)
                gresource_xml(xml, names[n], os.path.join(work, "t%d" % n))
                t = timed(["glib-compile-resources", "--sourcedir", os.path.join(work, "t%d" % n),
                           "--target", "out%d.gresource" % n, xml], work, args.runs)
                rows.append(("glib-compile-resources, %d files" % n, t))
        else:
            rows.append(("glib-compile-resources", None))
        if shutil.which("msgfmt"):
            for n in (1000, 16000):
                po = os.path.join(work, "m%d.po" % n)
                po_file(po, n)
                t = timed(["msgfmt", "-o", "m%d.mo" % n, po], work, args.runs)
                rows.append(("msgfmt, %d messages" % n, t))
        else:
            rows.append(("msgfmt", None))

        if args.prefix:
            project = os.path.join(work, "project")
            cmake_project(project, names[1000])
            generators = [("Ninja", "ninja")] if shutil.which("ninja") else []
            generators.append(("Unix Makefiles", "make"))
            for generator, short in generators:
                build = os.path.join(work, "build-" + short)

                def configure():
                    shutil.rmtree(build, ignore_errors=True)
                    subprocess.run(["cmake", "-S", project, "-B", build, "-G", generator,
                                    "-DCMAKE_PREFIX_PATH=" + os.path.abspath(args.prefix)],
                                   check=True, stdout=subprocess.DEVNULL)
                t = timed(["cmake", "--build", build, "-j", "4"], work, args.runs, configure)
                rows.append(("CMake clean build, 1000 items, %s" % generator, t))
                t = timed(["cmake", "--build", build, "-j", "4"], work, args.runs)
                rows.append(("CMake build with nothing to do, %s" % generator, t))
    finally:
        shutil.rmtree(work)

    print("| what | median wall time |")
    print("|---|---:|")
    for what, t in rows:
        print("| %s | %s |" % (what, "not installed" if t is None else "%.3f s" % t))


if __name__ == "__main__":
    main()
