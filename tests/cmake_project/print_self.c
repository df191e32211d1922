/* SPDX-License-Identifier: MIT */
/* print_self KEY: the lines of the item KEY of the texts the build put
 * behind this program (marvek_add_resources BEHIND), each followed by CR
 * LF, read from the program's own file. */
#include <marvek/marvek.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: print_self KEY\n");
    return 2;
  }
  marvek_error error;
  marvek_file* file = NULL;
  size_t index = 0;
  marvek_item* item = NULL;
  if (marvek_open_self(&file, &error) != MARVEK_OK ||
      marvek_find_item(file, argv[1], strlen(argv[1]), &index, &error) != MARVEK_OK ||
      marvek_load_list(file, index, &item, &error) != MARVEK_OK) {
    fprintf(stderr, "print_self: %s\n", error.message);
    return 1;
  }
  for (size_t i = 0; i < marvek_list_count(item); ++i) {
    const uint8_t* line = NULL;
    size_t length = 0;
    marvek_list_line(item, i, &line, &length);
    fwrite(line, 1, length, stdout);
    fputs("\r\n", stdout);
  }
  marvek_item_free(item);
  marvek_close(file);
  return fflush(stdout) == 0 ? 0 : 1;
}
