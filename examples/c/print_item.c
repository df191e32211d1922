/* SPDX-License-Identifier: MIT */
/* print_item: prints one item of a resource file, or the object of a
 * stream file, one line each followed by CR LF, as marvek-dump text does.
 *
 *   print_item FILE [KEY]     (KEY "Txt" when not given, as marvek stores it)
 *
 * Built against the installed library through pkg-config:
 *   cc -std=c99 print_item.c $(pkg-config --cflags --libs marvek)
 */
#include <marvek/marvek.h>
#include <stdio.h>
#include <string.h>

/* A failed system call (MARVEK_E_IO) comes with its errno, for a program
 * that tells "no such file" from "no permission" by the number. */
static int fail(const char* path, const marvek_error* error) {
  fprintf(stderr, "print_item: %s: %s (%s at offset %lld", path, error->message,
          marvek_code_name(error->code), (long long)error->offset);
  if (error->code == MARVEK_E_IO && error->system_error != 0)
    fprintf(stderr, ", errno %d: %s", error->system_error, strerror(error->system_error));
  fputs(")\n", stderr);
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: print_item FILE [KEY]\n");
    return 2;
  }
  const char* path = argv[1];
  const char* key = argc == 3 ? argv[2] : "Txt";
  marvek_error error;
  marvek_file* file = NULL;
  if (marvek_open_path(path, &file, &error) != MARVEK_OK) return fail(path, &error);

  size_t index = MARVEK_STREAM_OBJECT;
  if (marvek_file_kind(file) == MARVEK_RESOURCE_FILE &&
      marvek_find_item(file, key, strlen(key), &index, &error) != MARVEK_OK) {
    marvek_close(file);
    return fail(path, &error);
  }
  marvek_item* item = NULL;
  if (marvek_load_list(file, index, &item, &error) != MARVEK_OK) {
    marvek_close(file);
    return fail(path, &error);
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
