#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times whole runs of the built compiler on the largest legal input
# (16380 lines of 255 bytes): to a stream file, to a new resource file, and
# into a resource file whose part already holds 1000 items. Prints a Markdown
# table with wall time, user and system CPU time and peak memory, the bytes
# the last run read from the resource file, the sync calls each store makes
# with the time they take, and what one sync of such a file costs here.
#
# Usage: bench/whole_runs.sh [path/to/marvek]   (default: build/marvek)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
marvek=$(realpath "${1:-$here/build/marvek}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The largest legal text: 16380 lines of 255 bytes, CR LF after each.
python3 - <<'PY'
line_chars = bytes(range(0x21, 0x7F))
with open("big.TXT", "wb") as f:
    for i in range(16380):
        start = i % len(line_chars)
        line = (line_chars[start:] + line_chars * 4)[:255]
        f.write(line + b"\r\n")
with open("small.TXT", "wb") as f:
    f.write(b"one line\r\n")
PY

# A resource file whose part holds 1000 items, built by the compiler itself.
for i in $(seq -w 1 1000); do "$marvek" small many.res "Item$i" > /dev/null; done

# Medians of 11 runs: wall, user and system time from wait4 (so to the
# microsecond), peak memory from /usr/bin/time. Before each run the command
# in $RESET (if any) puts the files back as they were.
measure() {  # label, then the command
  local label=$1; shift
  python3 - "$label" "$@" <<'PY'
import os, statistics, subprocess, sys, time
label, command = sys.argv[1], sys.argv[2:]
reset = os.environ.get("RESET", "")
samples = []
for _ in range(11):
    if reset:
        subprocess.run(reset, shell=True, check=True)
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.execv(command[0], command)
    _, status, usage = os.wait4(pid, 0)
    samples.append((time.perf_counter() - start, usage.ru_utime, usage.ru_stime))
if reset:
    subprocess.run(reset, shell=True, check=True)
subprocess.run(["/usr/bin/time", "-f", "%M", "-o", "peak.txt"] + command, stdout=subprocess.DEVNULL, check=True)
peak = open("peak.txt").read().split()[-1]
wall, user, system = (statistics.median(c) * 1000 for c in zip(*samples))
print(f"| {label} | {wall:.1f} | {user:.1f} | {system:.1f} | {peak} |")
PY
}

echo "| run | wall (ms) | user CPU (ms) | system CPU (ms) | peak memory (KiB) |"
echo "|---|---|---|---|---|"
measure "big.TXT to a stream file" "$marvek" big
RESET="rm -f new.res" measure "big.TXT to a new resource file" "$marvek" big new.res
cp many.res many-before.res
RESET="cp many-before.res many.res" measure "big.TXT into a part holding 1000 items" "$marvek" big many.res Topic

if command -v strace > /dev/null; then
  cp many-before.res many.res
  strace -qq -y -e trace=read -o strace.log "$marvek" big many.res Topic > /dev/null
  bytes=$(awk '/many.res>/ { sum += $NF } END { print sum + 0 }' strace.log)
  echo
  echo "Bytes read from the 1000-item resource file ($(stat -c %s many-before.res) bytes): $bytes"
fi

if command -v strace > /dev/null; then
  # The syncs of a store: every call that waits for the disk, with its time.
  echo
  echo "| store | sync calls | time in them (ms) |"
  echo "|---|---|---|"
  for run in new many; do
    rm -f new.res
    cp many-before.res many.res
    if [ "$run" = new ]; then args=(big new.res); label="new resource file"; else args=(big many.res Topic); label="part holding 1000 items"; fi
    strace -qq -f -T -e trace=fsync,fdatasync,sync_file_range,syncfs,sync,msync -o sync.log "$marvek" "${args[@]}" > /dev/null
    awk -v label="$label" '/^[0-9]+ +[a-z_]*sync/ || /^[a-z_]*sync/ { n++; gsub(/[<>]/, "", $NF); t += $NF }
      END { printf "| %s | %d | %.2f |\n", label, n, t * 1000 }' sync.log
  done
fi

# What one sync costs on this file system: a file of the size of the new
# resource file written and synced, then its folder synced; medians of 5.
python3 - "$work" <<'PY'
import os, statistics, sys, time
folder = sys.argv[1]
data = b"x" * 4193300  # the size of big.TXT's list in a new resource file
file_syncs, folder_syncs = [], []
for i in range(5):
    path = os.path.join(folder, f"sync-probe-{i}")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    os.write(fd, data)
    start = time.perf_counter(); os.fsync(fd); file_syncs.append(time.perf_counter() - start)
    os.close(fd)
    dfd = os.open(folder, os.O_RDONLY)
    start = time.perf_counter(); os.fsync(dfd); folder_syncs.append(time.perf_counter() - start)
    os.close(dfd)
    os.unlink(path)
print()
print(f"One fsync of a freshly written {len(data)}-byte file: {statistics.median(file_syncs) * 1000:.2f} ms; "
      f"of its folder: {statistics.median(folder_syncs) * 1000:.2f} ms (medians of 5).")
PY
