#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# marvek_add_resources in a project, as its users build it, with Make and
# with Ninja (where installed): check.sh SOURCE_DIR PREFIX WORK
#
# With marvek installed in PREFIX (its bin on PATH): a clean build gives the
# bytes of marvek run once per item in turn; after an edit, a touch, a new
# marvek-res and another order of the items the file is rebuilt and equals a
# clean build's; a deleted file is made again; a rule of the project that
# depends on the file runs after it; a build with nothing to do runs
# nothing; keys with ":" and blanks; texts of LF line ends read as their
# lines by default and as marvek reads them with LINE_ENDS CRLF; a key given
# twice warned of under ALLOW_WARNINGS; a cut line that fails the build
# naming ALLOW_WARNINGS, and passes it with a warning under ALLOW_WARNINGS;
# a program that prints an item of the file built into it, also after it
# changed; a 10 MB file built into a program and read in place, its rebuild
# timed and the compiler's memory measured (/usr/bin/time); a program that
# prints an item of the texts the build put behind it. Then the same
# project with marvek as a folder of its own (add_subdirectory): the same
# bytes, no tests of marvek built, nothing of marvek installed. Last, the
# marvek-res of the build host named by MARVEK_RES_EXECUTABLE, as a cross
# build names it, both with marvek as a folder and from the package.
set -euo pipefail
source_dir=$1
prefix=$2
work=$3
project=$source_dir/tests/cmake_project
jobs=${MARVEK_INSTALL_JOBS:-4}
fail() { echo "cmake project check failed: $*" >&2; exit 1; }

texts=$work/texts
mkdir -p "$texts"
keys=("Key 01" "a:b" "with blank" "$(printf 'K\xc3\xbcnstler')" "Txt" "dollar\$sign" "Key 01")
for i in $(seq -w 1 30); do printf 'topic %s\r\nsecond line\r\n\r\nlast\r\n' "$i" > "$texts/t$i.txt"; done
printf 'one\ntwo\n\nthree' > "$texts/lf1.txt"
printf 'only\n' > "$texts/lf2.txt"
# Three texts of 13100 lines of 255 bytes: a resource file of about 10 MB.
for big in 1 2 3; do
  awk -v big=$big 'BEGIN { pad = sprintf("%250s", ""); gsub(/ /, "x", pad);
    for (i = 1; i <= 13100; i++) printf "%d%04d%s\r\n", big, i % 10000, pad }' > "$texts/big$big.txt"
done

# items.cmake in the order given: the named keys first (one given twice),
# then t08..t30 under their own names; "reversed" turns the order round.
write_items() {
  local order=$1 pairs=() i
  for i in "${!keys[@]}"; do pairs+=("$texts/t0$((i + 1)).txt" "${keys[$i]}"); done
  for i in $(seq -w 8 30); do pairs+=("$texts/t$i.txt" "topic$i"); done
  if [ "$order" = reversed ]; then
    local turned=()
    for ((i = ${#pairs[@]} - 2; i >= 0; i -= 2)); do turned+=("${pairs[$i]}" "${pairs[$((i + 1))]}"); done
    pairs=("${turned[@]}")
  fi
  printf '%s\n' "${pairs[@]}" > "$work/pairs"
  {
    printf 'set(ITEMS'
    for i in "${pairs[@]}"; do printf ' [==[%s]==]' "$i"; done
    printf ')\nset(LF_ITEMS "%s" Lf1 "%s" Lf2)\n' "$texts/lf1.txt" "$texts/lf2.txt"
    printf 'set(BIG_ITEMS "%s" Big1 "%s" Big2 "%s" Big3)\n' "$texts/big1.txt" "$texts/big2.txt" "$texts/big3.txt"
  } > "$texts/items.cmake.new"
  mv "$texts/items.cmake.new" "$texts/items.cmake"
}

# marvek once per item, in turn, from a missing file.
reference() {
  local out=$1 text key
  rm -f "$out"
  while IFS= read -r text && IFS= read -r key; do
    marvek "$text" "$out" "$key" > /dev/null
  done < "$work/pairs"
}

configure() {  # folder generator [options...]
  local folder=$1 generator=$2
  shift 2
  cmake -S "$project" -B "$folder" -G "$generator" -DCMAKE_PREFIX_PATH="$prefix" -DTEXTS="$texts" "$@" \
    > "$folder.configure.log"
}
build() {  # folder log
  cmake --build "$1" -j "$jobs" > "$2" 2>&1 || { cat "$2" >&2; fail "the build of $1 failed"; }
}
clean_build() {  # generator -> prints the folder
  local folder
  folder=$(mktemp -d "$work/clean.XXXXXX")
  configure "$folder" "$1"
  build "$folder" "$folder.log"
  echo "$folder"
}
same_as_clean() {  # folder generator what
  local clean
  clean=$(clean_build "$2")
  cmp -s "$1/app.res" "$clean/app.res" || fail "$3: app.res differs from a clean build's ($2)"
  cmp -s "$1/copy.res" "$1/app.res" || fail "$3: the rule that uses app.res did not run after it ($2)"
  cmp -s "$1/embedded.res" "$clean/embedded.res" || fail "$3: embedded.res differs from a clean build's ($2)"
  rm -rf "$clean" "$clean".*
}
ran_marvek_res() { grep -q 'marvek-res: [0-9]* items into .*/app.res' "$1"; }

generators=("Unix Makefiles")
if command -v ninja > /dev/null; then generators+=(Ninja); else echo "-- no ninja: Make only"; fi

for generator in "${generators[@]}"; do
  echo "-- marvek_add_resources with $generator"
  write_items given
  # t05 and t07 are edited and touched below: each generator starts afresh.
  for i in $(seq -w 1 30); do printf 'topic %s\r\nsecond line\r\n\r\nlast\r\n' "$i" > "$texts/t$i.txt"; done
  b=$work/build-${generator// /-}
  configure "$b" "$generator"
  build "$b" "$b.log"
  reference "$work/ref.res"
  cmp -s "$b/app.res" "$work/ref.res" || fail "a clean build differs from marvek run once per item ($generator)"
  cmp -s "$b/copy.res" "$b/app.res" || fail "the rule that uses app.res did not get it ($generator)"
  tr '\n' '\r' < "$texts/lf1.txt" > "$work/lf1.txt"
  tr '\n' '\r' < "$texts/lf2.txt" > "$work/lf2.txt"
  rm -f "$work/lf.res"
  marvek "$work/lf1.txt" "$work/lf.res" Lf1 > /dev/null
  marvek "$work/lf2.txt" "$work/lf.res" Lf2 > /dev/null
  cmp -s "$b/texts/lf.res" "$work/lf.res" || fail "by default the lines did not end at LF ($generator)"
  rm -f "$work/crlf.res"
  marvek "$texts/lf1.txt" "$work/crlf.res" Lf1 > /dev/null
  marvek "$texts/lf2.txt" "$work/crlf.res" Lf2 > /dev/null
  cmp -s "$b/texts/crlf.res" "$work/crlf.res" || fail "LINE_ENDS CRLF did not read as marvek reads ($generator)"
  grep -q "marvek-res: $texts/lf1.txt(1): Lines end in CR LF, and this text holds an LF alone" "$b.log" ||
    fail "LINE_ENDS CRLF ALLOW_WARNINGS did not warn of the LF alone ($generator)"
  grep -q 'the key "Key 01" is given twice' "$b.log" ||
    fail "ALLOW_WARNINGS did not show the key given twice ($generator)"
  for key in "a:b" "with blank" "${keys[3]}" "dollar\$sign" topic30; do
    marvek-dump text "$b/app.res" "$key" > "$work/want"
    "$b/print_embedded" "$key" > "$work/got" || fail "print_embedded '$key' failed ($generator)"
    cmp -s "$work/got" "$work/want" || fail "print_embedded '$key' printed another text ($generator)"
    marvek-dump text "$b/print_self" "$key" > "$work/want-self" || fail "marvek-dump reads no '$key' in print_self"
    cmp -s "$work/want-self" "$work/want" || fail "print_self holds another text under '$key' ($generator)"
    "$b/print_self" "$key" > "$work/got" || fail "print_self '$key' failed ($generator)"
    cmp -s "$work/got" "$work/want" || fail "print_self '$key' printed another text ($generator)"
  done
  [ "$(marvek-dump text "$b/app.res" "Key 01" | head -1 | tr -d '\r')" = "topic 07" ] ||
    fail "a key given twice: the later text did not win ($generator)"

  for key in Big1 Big3; do
    "$b/read_big" "$key" | cmp -s - <(marvek-dump text "$b/big.res" "$key") ||
      fail "read_big '$key' printed another text ($generator)"
  done

  build "$b" "$b.noop.log"
  if ran_marvek_res "$b.noop.log"; then fail "a build with nothing to do ran marvek-res ($generator)"; fi

  sleep 1
  printf 'topic 05, edited\r\n' > "$texts/t05.txt"
  build "$b" "$b.edit.log"
  ran_marvek_res "$b.edit.log" || fail "an edited text did not rebuild app.res ($generator)"
  # The object of the embedded bytes depends on the file, which its source
  # only names: the program must show the edit.
  "$b/print_embedded" Txt | cmp -s - "$texts/t05.txt" || fail "print_embedded shows the text before its edit ($generator)"
  same_as_clean "$b" "$generator" "after an edit"
  [ "$("$b/print_self" Txt | head -1 | tr -d '\r')" = "topic 05, edited" ] ||
    fail "an edited text did not reach the texts behind print_self ($generator)"

  sleep 1
  touch "$texts/t07.txt"
  build "$b" "$b.touch.log"
  ran_marvek_res "$b.touch.log" || fail "a touched text did not rebuild app.res ($generator)"
  same_as_clean "$b" "$generator" "after a touch"

  sleep 1
  touch "$prefix/bin/marvek-res"  # a reinstall: a new marvek-res
  build "$b" "$b.reinstall.log"
  ran_marvek_res "$b.reinstall.log" || fail "a new marvek-res did not rebuild app.res ($generator)"
  same_as_clean "$b" "$generator" "after a reinstall"

  write_items reversed
  build "$b" "$b.reorder.log"
  ran_marvek_res "$b.reorder.log" || fail "another order of the items did not rebuild app.res ($generator)"
  same_as_clean "$b" "$generator" "after a reordering"
  reference "$work/ref.res"
  cmp -s "$b/app.res" "$work/ref.res" || fail "the reordered file differs from marvek runs in the new order"

  rm "$b/app.res"
  build "$b" "$b.deleted.log"
  [ -e "$b/app.res" ] || fail "a deleted app.res was not made again ($generator)"
  same_as_clean "$b" "$generator" "after app.res was deleted"
done

echo "-- a 10 MB file embedded: the step that builds it again after a text changed, and the compiler's memory"
m=$work/measure
configure "$m" "${generators[-1]}" -DCMAKE_C_COMPILER_LAUNCHER="/usr/bin/time;-v;-a;-o;$work/compiles"
build "$m" "$m.log"
size=$(stat -c %s "$m/big.res")
[ "$size" -gt 10000000 ] || fail "big.res holds $size bytes, not 10 MB"
sleep 1
printf '3 changed\r\n' >> "$texts/big3.txt"
rm -f "$work/compiles"
start=$(date +%s%N)
cmake --build "$m" --target read_big > "$m.big.log" 2>&1 || { cat "$m.big.log" >&2; fail "the rebuild of read_big failed"; }
took_ms=$(( ($(date +%s%N) - start) / 1000000 ))
grep -q 'big_res' "$work/compiles" || fail "the embedded bytes were not compiled again: $(cat "$m.big.log")"
peak_kb=$(awk -F': ' '/Maximum resident set size/ { if ($2 > most) most = $2 } END { print most + 0 }' "$work/compiles")
compile_s=$(awk -F': ' '/Elapsed \(wall clock\)/ { print $2 }' "$work/compiles" | tr '\n' ' ')
echo "   big.res: $size bytes; rebuild of read_big (marvek-res build, embed, compile, link): ${took_ms} ms;" \
  "compiler's peak memory: ${peak_kb} kB; compile wall time: $compile_s"
[ "$took_ms" -lt 2000 ] || fail "the rebuild of the 10 MB file took ${took_ms} ms"
[ "$peak_kb" -lt 100000 ] || fail "the compiler took ${peak_kb} kB for the 10 MB file"
"$m/read_big" Big3 | cmp -s - <(marvek-dump text "$m/big.res" Big3) || fail "read_big does not show the changed text"
"$m/read_big" Big3 | tail -1 | grep -q '^3 changed' || fail "read_big shows Big3 before its change"

echo "-- a cut line fails the build unless ALLOW_WARNINGS"
printf 'short\r\n%0300d\r\n' 0 > "$texts/cut.txt"
c=$work/cut
configure "$c" "Unix Makefiles" -DCUT_TEXT="$texts/cut.txt"
if cmake --build "$c" > "$c.log" 2>&1; then cat "$c.log" >&2; fail "a cut line did not fail the build"; fi
grep -q "marvek-res: $texts/cut.txt(2): The line is cut to 255 bytes: 45 bytes are dropped." "$c.log" ||
  { cat "$c.log" >&2; fail "the failed build did not show the cut line"; }
grep -q "ALLOW_WARNINGS" "$c.log" || { cat "$c.log" >&2; fail "the failed build did not name ALLOW_WARNINGS"; }
[ ! -e "$c/cut.res" ] || fail "the failed build left cut.res"
a=$work/cut-allowed
configure "$a" "Unix Makefiles" -DCUT_TEXT="$texts/cut.txt" -DCUT_ALLOW=ON
build "$a" "$a.log"
grep -q "marvek-res: $texts/cut.txt(2): The line is cut to 255 bytes" "$a.log" ||
  fail "ALLOW_WARNINGS did not show the cut line"
marvek "$texts/cut.txt" "$work/cut.res" Cut > /dev/null
cmp -s "$a/cut.res" "$work/cut.res" || fail "ALLOW_WARNINGS did not store the text as marvek does"

echo "-- marvek_add_resources with marvek as a folder of the project"
write_items given
s=$work/subdir
configure "$s" "Unix Makefiles" -DMARVEK_SOURCE="$source_dir" -DCMAKE_BUILD_TYPE=Release
build "$s" "$s.log"
reference "$work/ref.res"
cmp -s "$s/app.res" "$work/ref.res" || fail "add_subdirectory: app.res differs from marvek runs"
"$s/print_embedded" "a:b" | cmp -s - <(marvek-dump text "$s/app.res" "a:b") || fail "add_subdirectory: print_embedded"
"$s/print_self" "a:b" | cmp -s - <(marvek-dump text "$s/app.res" "a:b") || fail "add_subdirectory: print_self"
grep -q 'marvek/marvek-res' "$s.log" "$s/CMakeFiles/app_texts.dir/build.make" 2> /dev/null ||
  fail "add_subdirectory: app.res was not made by the marvek-res of the build"
[ ! -e "$s/marvek/tests" ] || fail "add_subdirectory: marvek's tests are built"
cmake --install "$s" --prefix "$work/consumer" > "$s.install.log"
if [ -e "$work/consumer" ] && [ -n "$(find "$work/consumer" -type f)" ]; then
  fail "add_subdirectory: installing the project installs marvek's files: $(find "$work/consumer" -type f | head -3)"
fi
echo "-- a cross build: the marvek-res of the build host named by MARVEK_RES_EXECUTABLE"
# A marvek-res that notes each of its runs stands for the host's own; the
# project's files must be made by it alone, with marvek as a folder of the
# project (whose marvek-res, built for the target, is then not even built)
# and from the installed package alike.
host=$work/host-tool
mkdir -p "$host"
printf '#!/bin/sh\necho "$1" >> "%s/calls"\nexec "%s" "$@"\n' "$host" "$prefix/bin/marvek-res" > "$host/marvek-res"
chmod +x "$host/marvek-res"
for mode in subdirectory package; do
  x=$work/cross-$mode
  rm -f "$host/calls"
  if [ "$mode" = subdirectory ]; then
    configure "$x" "Unix Makefiles" -DMARVEK_SOURCE="$source_dir" -DMARVEK_RES_EXECUTABLE="$host/marvek-res"
  else
    configure "$x" "Unix Makefiles" -DMARVEK_RES_EXECUTABLE="$host/marvek-res"
  fi
  cmake --build "$x" -j "$jobs" --target app_texts print_embedded read_big > "$x.log" 2>&1 ||
    { cat "$x.log" >&2; fail "the cross build ($mode) failed"; }
  [ "$(grep -c '^build$' "$host/calls")" = 3 ] || fail "the host's marvek-res did not build the three files ($mode)"
  [ "$(grep -c '^embed$' "$host/calls")" = 2 ] || fail "the host's marvek-res did not embed the two files ($mode)"
  [ ! -e "$x/marvek/marvek-res" ] || fail "the target's marvek-res was built ($mode)"
  cmp -s "$x/app.res" "$work/ref.res" || fail "the host's marvek-res made another app.res ($mode)"
  "$x/print_embedded" "a:b" | cmp -s - <(marvek-dump text "$x/app.res" "a:b") || fail "print_embedded ($mode)"
done
echo "-- cmake project check passed"
