#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One version everywhere: the header's MARVEK_VERSION_MAJOR.MINOR is the one
# marvek_version() answers, the shared library's file name and soname carry,
# pkg-config, the CMake package and the Debian package declare, the man pages
# and the Debian changelog name, the three programs print, the example
# projects ask for and the symbol version node of every function is named for.
# Usage: versions.sh SOURCE_DIR BUILD_DIR VERSION_PROBE LIBRARY MARVEK MARVEK_DUMP MARVEK_RES
set -uo pipefail
source_dir=$1
build=$2
probe=$3
library=$4
marvek=$5
marvek_dump=$6
marvek_res=$7

failed=0
mapfile -t answered < <("$probe")
want=${answered[0]:-}
[[ $want =~ ^[0-9]+\.[0-9]+$ ]] || { echo "the header declares no version: '$want'"; exit 1; }
major=${want%%.*}
same() {  # where, what it says
  if [ "$2" != "$want" ]; then
    echo "$1 says '$2', the header $want"
    failed=1
  fi
}

same "marvek_version()" "${answered[1]:-}"
same "the library's file name" "$(basename "$library" | sed -n 's/^libmarvek\.so\.//p')"
soname=$(objdump -p "$library" | awk '/SONAME/ { print $2 }')
[ "$soname" = "libmarvek.so.$major" ] || { echo "the soname is '$soname', the major number $major"; failed=1; }
same "marvek.pc" "$(sed -n 's/^Version: //p' "$build/marvek.pc")"
same "the CMake package" "$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/marvekConfigVersion.cmake")"
same "the Debian package" "$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")"
same "the Debian changelog" "$(sed -n '1s/^marvek (\([^)]*\)).*/\1/p' "$source_dir/cmake/debian-changelog")"
for page in "$source_dir"/docs/*.1; do
  same "$(basename "$page")" "$(sed -n 's/^\.TH .* "marvek \([^"]*\)" .*/\1/p' "$page")"
done
same "marvek --version" "$("$marvek" --version | sed -n '1s/^Marvek  Version \([^ ]*\)  .*/\1/p')"
same "marvek-dump --version" "$("$marvek_dump" --version | sed -n 's/^marvek-dump //p')"
same "marvek-res --version" "$("$marvek_res" --version | sed -n 's/^marvek-res //p')"
same "bench/floor.c's banner" "$(sed -n 's/.*"Marvek  Version \([^ ]*\)  .*/\1/p' "$source_dir/bench/floor.c")"
for project in examples/cpp examples/resources tests/cmake_project; do
  same "$project/CMakeLists.txt" "$(sed -n 's/.*find_package(marvek \([0-9.]*\) .*/\1/p' "$source_dir/$project/CMakeLists.txt")"
done
nodes=$(objdump -T "$library" | awk '$4 == ".text" { print $6 }' | LC_ALL=C sort -u | tr '\n' ' ')
same "the symbol version nodes" "$(echo "$nodes" | sed -n 's/^MARVEK_\([0-9.]*\) $/\1/p')"
[ "$failed" = 0 ] && echo "every place says $want"
exit $failed
