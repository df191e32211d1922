/* SPDX-License-Identifier: MIT */
/* The floor for a run at the speed of the disk: the least a program can do
 * to turn a text into the same file, with one read and one write.
 *
 *   floor_once str TEXT OUT   reads TEXT in one read, writes the stream file
 *                             OUT beside its name in one write, syncs it,
 *                             renames it over OUT and syncs the folder
 *   floor_once res TEXT OUT   the same with the list as item "Txt" of a new
 *                             resource file
 *   floor_once read FILE      reads FILE once, in reads of 1 MiB
 *   floor_once str TEXT OUT no-folder-sync
 *                             the first without the folder sync, to show
 *                             what that sync costs (a file renamed without
 *                             it may lose its new name in a crash)
 *
 * The text is taken by the line rules of the compiler (CR ends a line with
 * one LF behind it, Ctrl-Z ends the input, lines cut at 255 bytes, an empty
 * line stored as one blank), so the files are the compiler's byte for byte.
 * No console text is written. It exists to be timed against the real program
 * (bench/buffered_io.py).
 */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void put16(unsigned char* p, unsigned v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
}

static void put32(unsigned char* p, uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

static unsigned char* read_whole(const char* path, size_t* size) {
  int fd = open(path, O_RDONLY);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) return NULL;
  unsigned char* bytes = malloc((size_t)info.st_size + 1);
  size_t got = 0;
  while (got < (size_t)info.st_size) {
    ssize_t n = read(fd, bytes + got, (size_t)info.st_size - got);
    if (n <= 0) break;
    got += (size_t)n;
  }
  close(fd);
  *size = got;
  return bytes;
}

/* The string list record of the text: type, counts, the lines. */
static size_t make_record(const unsigned char* text, size_t size, unsigned char* out) {
  size_t at = 8;
  unsigned count = 0;
  size_t i = 0;
  while (i < size && text[i] != 0x1A) {
    size_t start = i;
    while (i < size && text[i] != '\r' && text[i] != 0x1A) ++i;
    size_t length = i - start > 255 ? 255 : i - start;
    if (length == 0) {
      out[at++] = 1;
      out[at++] = ' ';
    } else {
      out[at++] = (unsigned char)length;
      memcpy(out + at, text + start, length);
      at += length;
    }
    ++count;
    if (i < size && text[i] == '\r') {
      ++i;
      if (i < size && text[i] == '\n') ++i;
    }
  }
  unsigned capacity = count < 10 ? 10 : (count + 9) / 10 * 10;
  put16(out, 20023);
  put16(out + 2, count);
  put16(out + 4, capacity);
  put16(out + 6, 10);
  return at;
}

static int folder_sync = 1;

static int write_beside(const char* path, const unsigned char* bytes, size_t size) {
  char beside[4200];
  const char* slash = strrchr(path, '/');
  snprintf(beside, sizeof beside, "%.*s.floor-new", slash ? (int)(slash - path + 1) : 0, path);
  int fd = open(beside, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0 || write(fd, bytes, size) != (ssize_t)size || fsync(fd) != 0) return 1;
  close(fd);
  if (rename(beside, path) != 0) return 1;
  int folder = open(slash ? "." : ".", O_RDONLY | O_DIRECTORY);
  if (folder >= 0) {
    if (folder_sync) fsync(folder);
    close(folder);
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "read") == 0) {
    static unsigned char block[1 << 20];
    int fd = open(argv[2], O_RDONLY);
    long long total = 0;
    ssize_t n;
    while ((n = read(fd, block, sizeof block)) > 0) total += n;
    close(fd);
    return total > 0 ? 0 : 1;
  }
  if (argc == 5 && strcmp(argv[1], "str") == 0 && strcmp(argv[4], "no-folder-sync") == 0) {
    folder_sync = 0;
    argc = 4;
  }
  if (argc != 4) return 2;
  size_t size = 0;
  unsigned char* text = read_whole(argv[2], &size);
  if (text == NULL) return 1;
  /* Every line at most 257 bytes in the record, every 2 bytes of text. */
  unsigned char* out = malloc(size / 2 * 257 + 1024);
  if (strcmp(argv[1], "str") == 0) return write_beside(argv[3], out, make_record(text, size, out));
  if (strcmp(argv[1], "res") != 0) return 2;
  size_t record = make_record(text, size, out + 12);
  size_t at = 12 + record;
  uint32_t index_at = (uint32_t)at;
  put16(out + at, 1);
  put16(out + at + 2, 8);
  put16(out + at + 4, 8);
  put32(out + at + 6, 12);
  put32(out + at + 10, (uint32_t)record);
  memcpy(out + at + 14, "\3Txt\0", 5);
  at += 19;
  uint32_t part = (uint32_t)at;
  memcpy(out + at, "FBBL", 4);
  put32(out + at + 4, part + 8);
  at += 8;
  memcpy(out, "FBPR", 4);
  put32(out + 4, part);
  put32(out + 8, index_at);
  return write_beside(argv[3], out, at);
}
