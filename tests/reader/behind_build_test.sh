#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The program that marvek_add_resources(... BEHIND) gave its texts to after
# its link: it runs, and reads with marvek_open_self the items and bytes
# that marvek-dump shows of its file.
# Usage: behind_build_test.sh PROGRAM MARVEK_DUMP
set -euo pipefail
program=$1
dump=$2
fail() { echo "behind build check failed: $*" >&2; exit 1; }
[ -x "$program" ] || fail "$program is no longer executable"
keys=$("$program") || fail "$program did not run"
[ "$keys" = "$(printf '2\nLines\nUsage')" ] || fail "the program lists other keys: $keys"
want=$("$dump" text "$program" Lines | od -c; "$dump" text "$program" Usage | od -c)
got=$("$program" Lines | od -c; "$program" Usage | od -c)
[ "$got" = "$want" ] || fail "the program reads other bytes than marvek-dump text shows"
"$dump" list "$program" | grep -q '^"Usage" ' || fail "marvek-dump list does not show the item Usage"
echo "the program reads its 2 items as marvek-dump shows them"
