#!/usr/bin/env bash
# Times whole runs of the built compiler on the largest legal input
# (16380 lines of 255 bytes): to a stream file, to a new resource file, and
# into a resource file whose part already holds 1000 items. Prints a Markdown
# table with wall time, user and system CPU time and peak memory, and the
# bytes the last run read from the resource file.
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

measure() {  # label, then the command
  local label=$1; shift
  /usr/bin/time -v -o time.log "$@" > /dev/null
  local wall user sys peak
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' time.log)
  user=$(sed -n 's/.*User time (seconds): //p' time.log)
  sys=$(sed -n 's/.*System time (seconds): //p' time.log)
  peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' time.log)
  printf '| %s | %s | %s | %s | %s |\n' "$label" "$wall" "$user" "$sys" "$peak"
}

echo "| run | wall (m:ss) | user CPU (s) | system CPU (s) | peak memory (KiB) |"
echo "|---|---|---|---|---|"
measure "big.TXT to a stream file" "$marvek" big
measure "big.TXT to a new resource file" "$marvek" big new.res
cp many.res many-before.res
measure "big.TXT into a part holding 1000 items" "$marvek" big many.res Topic

if command -v strace > /dev/null; then
  cp many-before.res many.res
  strace -qq -y -e trace=read -o strace.log "$marvek" big many.res Topic > /dev/null
  bytes=$(awk '/many.res>/ { sum += $NF } END { print sum + 0 }' strace.log)
  echo
  echo "Bytes read from the 1000-item resource file ($(stat -c %s many-before.res) bytes): $bytes"
fi
