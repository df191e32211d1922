#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a fresh folder with cmake --install and checks that
# every installed program comes with its man page and its bash completion,
# and that each completion loads into a bare bash without a message and
# registers a completion for that program; and that the description of the
# file formats is installed beside them.
# Usage: installed_tree_test.sh CMAKE BUILD_DIR
set -uo pipefail

cmake=$1
build=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

"$cmake" --install "$build" --prefix "$prefix" > "$prefix.log" 2>&1 || { cat "$prefix.log"; rm -f "$prefix.log"; exit 1; }
rm -f "$prefix.log"

failed=0
programs=$(find "$prefix/bin" -mindepth 1 -maxdepth 1 -type f -perm -u+x -printf '%f\n' 2> /dev/null | sort)
[ -n "$programs" ] || { echo "no program installed under $prefix/bin"; exit 1; }
for program in $programs; do
  page=$prefix/share/man/man1/$program.1
  completion=$prefix/share/bash-completion/completions/$program
  [ -f "$page" ] || { echo "$program: no man page $page"; failed=1; }
  if [ ! -f "$completion" ]; then
    echo "$program: no completion $completion"
    failed=1
    continue
  fi
  registered=$(bash --norc --noprofile -c 'source "$1" && complete -p "$2"' load "$completion" "$program" 2> "$prefix/err")
  [ -s "$prefix/err" ] && { echo "$program: loading its completion says: $(cat "$prefix/err")"; failed=1; }
  [[ $registered == "complete "*" $program" ]] || { echo "$program: its completion registers nothing for it"; failed=1; }
done
format=$prefix/share/doc/marvek/format.md
[ -s "$format" ] || { echo "no description of the file formats at $format"; failed=1; }
echo "installed: $(echo $programs)"
exit $failed
