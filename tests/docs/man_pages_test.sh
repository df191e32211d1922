#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Each man page given renders through man -l, gives no warning under
# groff -ww, and has the sections a user looks for: the file-name rules, the
# exit status, examples and the pages to see also.
# Exit 77 (skipped) where groff or man is not installed.
set -uo pipefail

command -v groff > /dev/null && command -v man > /dev/null || { echo "groff or man is not installed"; exit 77; }
[ $# -gt 0 ] || { echo "no man page given"; exit 1; }

failed=0
fail() { echo "$page: $*"; failed=1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for page in "$@"; do
  if ! groff -ww -man -Tutf8 -z "$page" > "$work/groff.out" 2> "$work/groff.err"; then
    fail "groff -ww failed"
  fi
  [ -s "$work/groff.err" ] && fail "groff -ww warns: $(cat "$work/groff.err")"

  if ! MANWIDTH=80 man -l "$page" > "$work/man.out" 2> "$work/man.err"; then
    fail "man -l failed"
  fi
  [ -s "$work/man.err" ] && fail "man -l reports: $(cat "$work/man.err")"
  for section in NAME SYNOPSIS DESCRIPTION "FILE NAMES" "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    grep -qx "$section" "$work/man.out" || fail "has no section $section"
  done
  # Every page names its program in its title line.
  program=$(basename "$page" .1)
  head -1 "$work/man.out" | grep -qi "^${program}(1)" || fail "its title is not ${program}(1)"
done
exit $failed
