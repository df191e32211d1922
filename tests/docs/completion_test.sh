#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completion of marvek and marvek-dump, driven as bash drives it on
# Tab: each case sets the words of a command line and the word being
# completed, calls the function registered for the program and compares
# the offered words, in any order.
# Usage: completion_test.sh COMPLETION_FILE MARVEK MARVEK_DUMP
set -uo pipefail

completion=$(realpath "$1")
marvek=$(realpath "$2")
dump=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The folder a user completes in: text files, stream and resource files,
# other files and a folder; out.res holds the items Topic and Txt and one
# whose name the dump shows with an escape.
mkdir "$work/files" "$work/files/sub" "$work/bin"
cd "$work/files" || exit 1
printf 'one\r\ntwo\r\n' > help.TXT
printf 'x\r\n' > notes.txt
: > other.doc
: > xfile.bin
{ "$marvek" help.TXT out.res Topic && "$marvek" help.TXT out.res && "$marvek" help.TXT out.res 'we\ird' &&
  "$marvek" help.TXT; } > /dev/null || { echo "marvek could not make the files"; exit 1; }
: > OUT.Res
# Resource files by the first three bytes of the extension; "res" has none.
cp out.res out.resource
cp out.res res
# The dump program is found on PATH, as after an install.
ln -s "$dump" "$work/bin/marvek-dump"
PATH=$work/bin:$PATH

source "$completion" 2> "$work/load.err" || { echo "the completion does not load"; exit 1; }
[ -s "$work/load.err" ] && { echo "loading the completion says: $(cat "$work/load.err")"; exit 1; }

failed=0
# check "expected words" word0 word1 ... : completes the last word given.
check() {
  local expected=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  local registration function
  registration=$(complete -p "${COMP_WORDS[0]##*/}" 2> /dev/null) || { echo "no completion for ${COMP_WORDS[0]}"; failed=1; return; }
  function=${registration#*-F }
  function=${function%% *}
  "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}" 2> /dev/null
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ')
  got=${got% }
  if [ "$got" != "$expected" ]; then
    echo "FAILED: [$COMP_LINE] offers [$got], expected [$expected]"
    failed=1
  fi
}

# marvek: options, then text files, then output files, then item names.
check "--help --line-ends --strict --version -h" marvek -
check "--line-ends --strict" marvek --strict -
check "any cr" marvek --line-ends ""
check "any" marvek --strict --line-ends a
check "help.TXT notes.txt sub" marvek --strict ""
check "help.TXT notes.txt sub" marvek --line-ends any ""
check "OUT.Res help.STR out.res out.resource sub" marvek --strict --line-ends=any help.TXT ""
check "Topic Txt we\\\\ird" marvek --line-ends cr --strict help.TXT out.res ""
check "--version" marvek --v
check "help.TXT notes.txt sub" marvek ""
check "help.TXT" marvek h
check "xfile.bin" marvek x          # nothing fits: every file
check "OUT.Res help.STR out.res out.resource sub" marvek help.TXT ""
check "out.res out.resource" marvek help.TXT o      # as bash matches names: by case
check "" marvek --help ""
check "Topic Txt we\\\\ird" marvek help.TXT out.res ""
check "Topic" marvek help.TXT out.res To
check "" marvek help.TXT help.STR ""  # a stream file has no items
check "" marvek help.TXT OUT.Res ""   # an empty file, no resource part
check "" marvek help.TXT gone.res ""  # no such file
check "Topic Txt we\\\\ird" marvek help.TXT out.resource ""
check "" marvek help.TXT res ""       # not a resource file to marvek
check "" marvek help.TXT out.res Topic ""
HOME=$work/files check "Topic Txt we\\\\ird" marvek help.TXT "~/out.res" ""

# marvek-dump: commands, then files, then item names for text and tree.
check "--help --version -h diff extract list print text tree" marvek-dump ""
check "text tree" marvek-dump t
check "OUT.Res help.STR out.res out.resource sub" marvek-dump list ""
check "" marvek-dump bogus ""
check "Topic Txt we\\\\ird" marvek-dump text out.res ""
check "Txt" marvek-dump tree out.res Tx
check "" marvek-dump list out.res ""
check "OUT.Res help.STR out.res out.resource sub" marvek-dump extract ""
check "OUT.Res help.STR out.res out.resource sub" marvek-dump print ""
check "sub" marvek-dump extract out.res ""
check "OUT.Res help.STR out.res out.resource sub" marvek-dump diff ""
check "OUT.Res help.STR out.res out.resource sub" marvek-dump diff out.res ""
check "" marvek-dump diff out.res out.res ""

# Item names with blanks, quotes and non-ASCII bytes are offered quoted:
# each offered word, read by the shell, is one whole key.
keys=("Hilfe $(printf '\xe2\x80\x93') $(printf '\xc3\x9c')bersicht" "two  blanks" "it's \"quoted\"" "k$(printf '\xe9')y" "\$HOME *")
for key in "${keys[@]}"; do "$marvek" help.TXT ../names.res "$key" > /dev/null || { echo "marvek could not store [$key]"; exit 1; }; done
check_keys() {  # expected keys, then the words of the line
  local -n want=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _marvek_dump "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2> /dev/null
  local got=() word
  for word in "${COMPREPLY[@]}"; do
    eval "set -- $word"
    if [ $# -ne 1 ]; then echo "FAILED: [$*] offers [$word], which the shell reads as $# words"; failed=1; fi
    got+=("$1")
  done
  if [ "$(printf '%s\n' "${got[@]}" | sort)" != "$(printf '%s\n' "${want[@]}" | sort)" ]; then
    echo "FAILED: [${COMP_WORDS[*]}] offers [${COMPREPLY[*]}], expected the keys [${want[*]}]"
    failed=1
  fi
}
check_keys keys marvek-dump text ../names.res ""
hilfe=("${keys[0]}")
check_keys hilfe marvek-dump text ../names.res Hil
check_keys hilfe marvek-dump text ../names.res "'Hilfe "
check_keys hilfe marvek-dump text ../names.res 'Hilfe\ '
twoblanks=("two  blanks")
check_keys twoblanks marvek-dump text ../names.res tw

# marvek-res: commands, then resource files, then item names for remove,
# and for build and add options, their values and text files.
check "--help --version -h add build compact embed remove verify" marvek-res ""
check "-- --form --header --output -o" marvek-res embed out.res app_res -
check "inline-asm" marvek-res embed out.res app_res --form i
check "verify" marvek-res v
check "-- --depfile --items --line-ends --quiet --strict" marvek-res verify out.res --
check "help.TXT notes.txt sub" marvek-res verify out.res ""
check "OUT.Res out.res out.resource sub" marvek-res build ""
check "-- --depfile --items --line-ends --quiet --strict" marvek-res build out.res --
check "--depfile" marvek-res add out.res --d
check "any" marvek-res add out.res --line-ends a
check "help.TXT notes.txt sub" marvek-res build out.res ""
check "OUT.Res out.res out.resource sub" marvek-res compact ""
check "Topic Txt we\\\\ird" marvek-res remove out.res ""
check "Txt" marvek-res remove out.res Topic Tx
check "" marvek-res compact out.res ""

# A program called by its path finds the dump program beside it.
PATH=${PATH#"$work/bin:"}
check "" marvek help.TXT out.res ""
check "Topic Txt we\\\\ird" "${dump%/*}/marvek" help.TXT out.res ""
check "Topic Txt we\\\\ird" "$dump" text out.res ""

exit $failed
