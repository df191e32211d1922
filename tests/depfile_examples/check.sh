#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Make and Meson examples (examples/make, examples/meson), built as
# their users build them, with marvek-res from PATH: check.sh SOURCE_DIR WORK
#
# For each: a clean build runs marvek-res once and gives the bytes of
# "marvek-res build" on the same texts; a second build runs nothing; a text
# that changes (named by the item list alone, so known to the build through
# the depfile only) is rebuilt once, and the build after runs nothing
# again; a touch of the list rebuilds too; verify passes on the built file
# and fails, naming the item, on a text changed behind the build's back.
set -euo pipefail
source_dir=$1
work=$2
fail() { echo "depfile example check failed: $*" >&2; exit 1; }
command -v marvek-res > /dev/null || fail "marvek-res is not on PATH"

# Modification times of a second's resolution would hide a change made
# within the second of the build before it: each change waits for the next.
next_second() { local now; now=$(date +%s); while [ "$(date +%s)" = "$now" ]; do sleep 0.05; done; }

runs_of() {  # the number of marvek-res runs a build's log shows
  grep -c "$1" "$2" || true
}

step_make() {
  local dir=$work/make log=$work/make.log
  rm -rf "$dir"
  cp -r "$source_dir/examples/make" "$dir"
  make -C "$dir" > "$log" 2>&1
  [ "$(runs_of 'marvek-res build' "$log")" = 1 ] || fail "make: the first build did not run marvek-res once: $(cat "$log")"
  (cd "$dir" && marvek-res build "$work/want.res" --items items.list)
  cmp -s "$dir/app.res" "$work/want.res" || fail "make: app.res differs from marvek-res build's"
  make -C "$dir" > "$log" 2>&1
  [ "$(runs_of 'marvek-res build' "$log")" = 0 ] || fail "make: a build with nothing changed ran: $(cat "$log")"
  next_second
  printf 'app FILE [MORE]\r\n' > "$dir/texts/usage.txt"
  make -C "$dir" > "$log" 2>&1
  [ "$(runs_of 'marvek-res build' "$log")" = 1 ] || fail "make: a changed text did not rebuild once: $(cat "$log")"
  make -C "$dir" > "$log" 2>&1
  [ "$(runs_of 'marvek-res build' "$log")" = 0 ] || fail "make: the build after a rebuild ran again"
  marvek-dump text "$dir/app.res" Usage | cmp -s - "$dir/texts/usage.txt" || fail "make: the changed text is not in app.res"
  next_second
  touch "$dir/items.list"
  make -C "$dir" > "$log" 2>&1
  [ "$(runs_of 'marvek-res build' "$log")" = 1 ] || fail "make: a touched list did not rebuild once"
  make -C "$dir" check > "$log" 2>&1 || fail "make check fails on a fresh build: $(cat "$log")"
  printf 'changed behind the build\r\n' > "$dir/texts/help.txt"
  if make -C "$dir" check > "$log" 2>&1; then fail "make check passes on a stale app.res"; fi
  grep -q 'item "Help": other lines' "$log" || fail "make check does not name the stale item: $(cat "$log")"
}

step_meson() {
  command -v meson > /dev/null || fail "meson is not installed (apt-get install meson)"
  local src=$work/meson-src dir=$work/meson-build log=$work/meson.log
  rm -rf "$src" "$dir"
  cp -r "$source_dir/examples/meson" "$src"
  meson setup "$dir" "$src" > "$log" 2>&1 || fail "meson setup: $(cat "$log")"
  meson compile -C "$dir" > "$log" 2>&1
  [ "$(runs_of 'Generating app.res' "$log")" = 1 ] || fail "meson: the first build did not run marvek-res once: $(cat "$log")"
  (cd "$dir" && marvek-res build "$work/want-meson.res" --items items.list)
  cmp -s "$dir/app.res" "$work/want-meson.res" || fail "meson: app.res differs from marvek-res build's"
  meson compile -C "$dir" > "$log" 2>&1
  grep -q 'ninja: no work to do' "$log" || fail "meson: a build with nothing changed ran: $(cat "$log")"
  next_second
  printf 'Usage: app [options] FILE\r\n  -v  verbose\r\n' > "$src/texts/help.txt"
  meson compile -C "$dir" > "$log" 2>&1
  [ "$(runs_of 'Generating app.res' "$log")" = 1 ] || fail "meson: a changed text did not rebuild once: $(cat "$log")"
  meson compile -C "$dir" > "$log" 2>&1
  grep -q 'ninja: no work to do' "$log" || fail "meson: the build after a rebuild ran again: $(cat "$log")"
  marvek-dump text "$dir/app.res" Help | cmp -s - "$src/texts/help.txt" || fail "meson: the changed text is not in app.res"
  meson test -C "$dir" > "$log" 2>&1 || fail "meson test fails on a fresh build: $(cat "$log")"
  printf 'changed behind the build\r\n' > "$src/texts/usage.txt"
  # meson test builds first: the test's own build would mend the file, so
  # the stale file is checked by the same command without a build.
  if (cd "$dir" && marvek-res verify app.res --items items.list) 2> "$log"; then
    fail "verify passes on a stale app.res"
  fi
  grep -q 'item "Usage": other lines' "$log" || fail "verify does not name the stale item: $(cat "$log")"
}

mkdir -p "$work"
step_make
step_meson
echo "depfile examples passed"
