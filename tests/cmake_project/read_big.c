/* SPDX-License-Identifier: MIT */
/* read_big KEY: the lines of the item KEY of the large resource file built
 * into the program, each followed by CR LF, read in place: every line must
 * lie inside the embedded bytes, which start at a multiple of 16. */
#include <marvek/marvek.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "big_res.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: read_big KEY\n");
    return 2;
  }
  if ((uintptr_t)big_res % 16 != 0) {
    fprintf(stderr, "read_big: the bytes are not aligned to 16\n");
    return 1;
  }
  marvek_error error;
  marvek_file* file = NULL;
  size_t index = 0;
  marvek_item* item = NULL;
  if (marvek_open_memory_with(big_res, big_res_size, MARVEK_OPEN_IN_PLACE, &file, &error) != MARVEK_OK ||
      marvek_find_item(file, argv[1], strlen(argv[1]), &index, &error) != MARVEK_OK ||
      marvek_load_list(file, index, &item, &error) != MARVEK_OK) {
    fprintf(stderr, "read_big: %s\n", error.message);
    return 1;
  }
  for (size_t i = 0; i < marvek_list_count(item); ++i) {
    const uint8_t* line = NULL;
    size_t length = 0;
    marvek_list_line(item, i, &line, &length);
    if (line < big_res || line + length > big_res + big_res_size) {
      fprintf(stderr, "read_big: line %zu is a copy, not in place\n", i + 1);
      return 1;
    }
    fwrite(line, 1, length, stdout);
    fputs("\r\n", stdout);
  }
  marvek_item_free(item);
  marvek_close(file);
  return fflush(stdout) == 0 ? 0 : 1;
}
