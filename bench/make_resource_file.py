#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes a resource file of ITEMS items, each stored VERSIONS times, as
storing them one after another would leave it: every version of every item
in turn (all items' first versions, then all items' second ones, ...), the
index naming the last version of each, in key order.

  make_resource_file.py OUT ITEMS VERSIONS LINES LINE_LENGTH

Each record is a string list (type 20023, capacity and growth step 10) of
LINES lines of LINE_LENGTH bytes; keys are "Item" and five digits.
"""
import struct
import sys


def string_list(lines):
    capacity = max(10, (len(lines) + 9) // 10 * 10)
    body = struct.pack("<HHHH", 20023, len(lines), capacity, 10)
    for line in lines:
        body += bytes([len(line)]) + line
    return body


def main():
    out, items, versions, count, length = sys.argv[1], *map(int, sys.argv[2:])
    keys = [b"Item%05d" % i for i in range(items)]
    where = {}
    with open(out, "wb") as f:
        f.write(b"\0" * 12)
        position = 12
        for version in range(versions):
            for i, key in enumerate(keys):
                lines = [(b"%s v%d line %d " % (key, version, n)).ljust(length, b".")[:length] for n in range(count)]
                record = string_list(lines)
                f.write(record)
                where[key] = (position, len(record))
                position += len(record)
        index_position = position
        capacity = (items + 7) // 8 * 8
        index = struct.pack("<hhh", items, capacity, 8)
        for key in keys:
            at, size = where[key]
            index += struct.pack("<ii", at, size) + bytes([len(key)]) + key
        index += b"\0"
        f.write(index)
        part_size = index_position + len(index)
        f.write(b"FBBL" + struct.pack("<i", part_size + 8))
        f.seek(0)
        f.write(b"FBPR" + struct.pack("<ii", part_size, index_position))


if __name__ == "__main__":
    main()
