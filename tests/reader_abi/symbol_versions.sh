#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The library's exported functions and their symbol version: every function
# of 1.0 is under MARVEK_1.0, and nothing else is exported. A program linked
# against 1.0 keeps running.
# Usage: symbol_versions.sh LIBRARY
set -uo pipefail
library=$1
want=$(cat <<'LIST'
MARVEK_1.0 marvek_bytes_read
MARVEK_1.0 marvek_changed
MARVEK_1.0 marvek_close
MARVEK_1.0 marvek_code_name
MARVEK_1.0 marvek_error_errno
MARVEK_1.0 marvek_file_kind
MARVEK_1.0 marvek_find_item
MARVEK_1.0 marvek_item_count
MARVEK_1.0 marvek_item_free
MARVEK_1.0 marvek_item_key
MARVEK_1.0 marvek_item_offset
MARVEK_1.0 marvek_item_record
MARVEK_1.0 marvek_item_size
MARVEK_1.0 marvek_item_type_id
MARVEK_1.0 marvek_item_type_name
MARVEK_1.0 marvek_list_capacity
MARVEK_1.0 marvek_list_count
MARVEK_1.0 marvek_list_growth_step
MARVEK_1.0 marvek_list_line
MARVEK_1.0 marvek_load_list
MARVEK_1.0 marvek_load_record
MARVEK_1.0 marvek_open_fd
MARVEK_1.0 marvek_open_memory
MARVEK_1.0 marvek_open_memory_with
MARVEK_1.0 marvek_open_path
MARVEK_1.0 marvek_open_path_with
MARVEK_1.0 marvek_open_self
MARVEK_1.0 marvek_part_offset
MARVEK_1.0 marvek_version
LIST
)
# Defined functions only: "ADDR g DF .text SIZE VERSION NAME".
got=$(objdump -T "$library" | awk '$4 == ".text" { print $6, $7 }' | LC_ALL=C sort)
if [ "$got" != "$want" ]; then
  echo "exported functions differ from the promise:"
  diff <(echo "$want") <(echo "$got")
  exit 1
fi
echo "$(echo "$got" | wc -l) functions under their versions"
