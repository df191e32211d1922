/* SPDX-License-Identifier: MIT */
/* A program that reads the texts stored behind its own image, as a user's
 * program does after "marvek-res add PROGRAM ...":
 *
 *   self_reader            the item count and then every key, a line each
 *   self_reader KEY...     the lines of each item in turn, each followed by
 *                          CR LF, as marvek-dump text prints them
 *   self_reader --wait     reads standard input to its end, then exits: a
 *                          program that runs while others touch its file
 *
 * A failure is told on standard error with the library's message, exit 1. */
#include <marvek/marvek.h>
#include <stdio.h>
#include <string.h>

static int Fail(const marvek_error* error) {
  fprintf(stderr, "self_reader: %s (%s)\n", error->message, marvek_code_name(error->code));
  return 1;
}

static int PrintKeys(marvek_file* file) {
  size_t count = marvek_item_count(file);
  printf("%zu\n", count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* key = NULL;
    size_t length = 0;
    marvek_item_key(file, i, &key, &length);
    fwrite(key, 1, length, stdout);
    putchar('\n');
  }
  return 0;
}

static int PrintItem(marvek_file* file, const char* key) {
  marvek_error error;
  size_t index = 0;
  marvek_item* item = NULL;
  if (marvek_find_item(file, key, strlen(key), &index, &error) != MARVEK_OK ||
      marvek_load_list(file, index, &item, &error) != MARVEK_OK) {
    return Fail(&error);
  }
  for (size_t i = 0; i < marvek_list_count(item); ++i) {
    const uint8_t* line = NULL;
    size_t length = 0;
    marvek_list_line(item, i, &line, &length);
    fwrite(line, 1, length, stdout);
    fputs("\r\n", stdout);
  }
  marvek_item_free(item);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--wait") == 0) {
    while (getchar() != EOF) {
    }
    return 0;
  }
  marvek_error error;
  marvek_file* file = NULL;
  if (marvek_open_self(&file, &error) != MARVEK_OK) return Fail(&error);
  int status = argc == 1 ? PrintKeys(file) : 0;
  for (int i = 1; i < argc && status == 0; ++i) status = PrintItem(file, argv[i]);
  marvek_close(file);
  return fflush(stdout) == 0 ? status : 1;
}
