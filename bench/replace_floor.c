/* SPDX-License-Identifier: MIT */
/* The floor of a rewrite that replaces a file safely: FILE read once in
 * reads of 1 MiB, then a new file of its first SIZE bytes written beside it
 * in one write, synced, renamed over FILE (whose old inode is then freed),
 * and the folder synced. What any compaction to SIZE bytes that reads the
 * file once and leaves no half-written file costs at least.
 *
 *   replace_floor FILE SIZE      (FILE in the current folder)
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  static unsigned char block[1 << 20];
  size_t size = (size_t)strtoull(argv[2], NULL, 10);
  unsigned char* kept = malloc(size > 0 ? size : 1);
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0 || kept == NULL) return 1;
  size_t total = 0;
  ssize_t n;
  while ((n = read(fd, block, sizeof block)) > 0) {
    for (ssize_t i = 0; i < n && total + (size_t)i < size; ++i) kept[total + (size_t)i] = block[i];
    total += (size_t)n;
  }
  close(fd);
  if (total < size) return 1;
  char beside[4096];
  snprintf(beside, sizeof beside, ".floor-%s~", argv[1]);
  int out = open(beside, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0 || write(out, kept, size) != (ssize_t)size || fsync(out) != 0) return 1;
  close(out);
  if (rename(beside, argv[1]) != 0) return 1;
  int folder = open(".", O_RDONLY | O_DIRECTORY);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  free(kept);
  return 0;
}
