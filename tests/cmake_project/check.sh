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
# a program that prints an item of the file built into it. Then the same
# project with marvek as a folder of its own (add_subdirectory): the same
# bytes, no tests of marvek built, nothing of marvek installed.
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
  done
  [ "$(marvek-dump text "$b/app.res" "Key 01" | head -1 | tr -d '\r')" = "topic 07" ] ||
    fail "a key given twice: the later text did not win ($generator)"

  build "$b" "$b.noop.log"
  if ran_marvek_res "$b.noop.log"; then fail "a build with nothing to do ran marvek-res ($generator)"; fi

  sleep 1
  printf 'topic 05, edited\r\n' > "$texts/t05.txt"
  build "$b" "$b.edit.log"
  ran_marvek_res "$b.edit.log" || fail "an edited text did not rebuild app.res ($generator)"
  same_as_clean "$b" "$generator" "after an edit"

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
grep -q 'marvek/marvek-res' "$s.log" "$s/CMakeFiles/app_texts.dir/build.make" 2> /dev/null ||
  fail "add_subdirectory: app.res was not made by the marvek-res of the build"
[ ! -e "$s/marvek/tests" ] || fail "add_subdirectory: marvek's tests are built"
cmake --install "$s" --prefix "$work/consumer" > "$s.install.log"
if [ -e "$work/consumer" ] && [ -n "$(find "$work/consumer" -type f)" ]; then
  fail "add_subdirectory: installing the project installs marvek's files: $(find "$work/consumer" -type f | head -3)"
fi
echo "-- cmake project check passed"
