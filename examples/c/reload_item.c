/* SPDX-License-Identifier: MIT */
/* reload_item: keeps a resource file open and takes up a new version of it
 * when asked, as a program that reloads its texts does.
 *
 *   reload_item FILE KEY
 *
 * Prints "opened: LINE" (the item's first line), then for each line read
 * from standard input asks marvek_changed whether the file changed since
 * the handle read it: "unchanged", or, having opened the file anew and put
 * the new handle in the old one's place, "changed: LINE". A file that
 * changed but cannot be opened now (removed, say) leaves the old handle in
 * use: "changed, kept the old file: REASON".
 *
 * Built against the installed library through pkg-config:
 *   cc -std=c99 reload_item.c $(pkg-config --cflags --libs marvek)
 */
#include <marvek/marvek.h>
#include <stdio.h>
#include <string.h>

/* The first line of item key, or "(none)". */
static void print_first_line(marvek_file* file, const char* key) {
  marvek_error error;
  size_t index = 0;
  marvek_item* item = NULL;
  const uint8_t* line = NULL;
  size_t length = 0;
  if (marvek_find_item(file, key, strlen(key), &index, &error) != MARVEK_OK ||
      marvek_load_list(file, index, &item, &error) != MARVEK_OK || marvek_list_count(item) == 0) {
    puts("(none)");
  } else {
    marvek_list_line(item, 0, &line, &length);
    printf("%.*s\n", (int)length, (const char*)line);
  }
  marvek_item_free(item);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: reload_item FILE KEY\n");
    return 2;
  }
  marvek_error error;
  marvek_file* texts = NULL;
  if (marvek_open_path(argv[1], &texts, &error) != MARVEK_OK) {
    fprintf(stderr, "reload_item: %s: %s\n", argv[1], error.message);
    return 1;
  }
  fputs("opened: ", stdout);
  print_first_line(texts, argv[2]);
  fflush(stdout);
  char request[64];
  while (fgets(request, sizeof request, stdin) != NULL) {
    int changed = marvek_changed(texts);
    if (changed < 0) {
      printf("cannot tell: %s\n", marvek_code_name((marvek_code)-changed));
    } else if (changed == 0) {
      puts("unchanged");
    } else {
      /* The new handle first: only once it has opened does it take the old
       * one's place. */
      marvek_file* fresh = NULL;
      if (marvek_open_path(argv[1], &fresh, &error) != MARVEK_OK) {
        printf("changed, kept the old file: %s\n", error.message);
      } else {
        marvek_file* old = texts;
        texts = fresh;
        marvek_close(old);
        fputs("changed: ", stdout);
        print_first_line(texts, argv[2]);
      }
    }
    fflush(stdout);
  }
  marvek_close(texts);
  return 0;
}
