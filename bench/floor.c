/* SPDX-License-Identifier: MIT */
/* The floor for a compiler run to a stream file: the least work that makes
 * the same system calls as `marvek <name>` and writes the same bytes.
 *
 *   floor <name>        reads <name>.TXT, writes <name>.STR
 *   floor <name> safe   the same, but writes the stream file as a safe
 *                       replacement does: beside the target in its folder,
 *                       synced, renamed over the target, the folder synced
 *
 * The calls: standard output is examined once; the text file is tested for
 * presence, opened and read in 128-byte blocks; console text goes out in
 * 128-byte pieces to a file or a pipe and at once to a character device; the
 * output file is created and gets the type number in one write, the list
 * header in one write and every string in one write. Nothing else: lines are
 * found with memchr, kept in one fixed array, and never copied twice.
 * Handles the plain stream-file case only (a name without a dot, no
 * options); it exists to be timed against the real program.
 */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define BLOCK 128
#define LINE_CAPACITY 255
#define MAX_LINES 16380
#define LIST_TYPE 20023
#define CAPACITY_START 10
#define GROWTH_STEP 10

static unsigned char lines[MAX_LINES][LINE_CAPACITY + 1]; /* length byte first */
static int lineCount;

static int passThrough;
static char console[BLOCK];
static size_t consoleUsed;

static void write_all(int fd, const void* bytes, size_t count) {
  const char* p = bytes;
  while (count > 0) {
    ssize_t n = write(fd, p, count);
    if (n <= 0) return;
    p += n;
    count -= (size_t)n;
  }
}

static void console_write(const char* text, size_t length) {
  if (passThrough) {
    write_all(1, text, length);
    return;
  }
  while (length > 0) {
    size_t room = BLOCK - consoleUsed;
    size_t take = length < room ? length : room;
    memcpy(console + consoleUsed, text, take);
    consoleUsed += take;
    text += take;
    length -= take;
    if (consoleUsed == BLOCK) {
      write_all(1, console, BLOCK);
      consoleUsed = 0;
    }
  }
}

static void show_progress(const char* name, size_t nameLength, unsigned number) {
  char text[4200];
  char digits[8];
  size_t length = nameLength, count = 0;
  memcpy(text, name, nameLength);
  text[length++] = ' ';
  text[length++] = '(';
  do {
    digits[count++] = (char)('0' + number % 10);
    number /= 10;
  } while (number != 0);
  while (count > 0) text[length++] = digits[--count];
  text[length++] = ')';
  text[length++] = '\r';
  console_write(text, length);
}

/* Ends the line in progress: stores it (an empty one as one blank). */
static void end_line(size_t length, const char* name, size_t nameLength) {
  unsigned char* line = lines[lineCount];
  if (length == 0) {
    line[1] = ' ';
    length = 1;
  }
  line[0] = (unsigned char)length;
  ++lineCount;
  show_progress(name, nameLength, (unsigned)lineCount);
}

static void read_text(int fd, const char* name, size_t nameLength) {
  unsigned char block[BLOCK];
  size_t length = 0; /* bytes of the line in progress */
  int inLine = 0;    /* a line has begun */
  int skipLineFeed = 0;
  for (;;) {
    ssize_t got = read(fd, block, BLOCK);
    if (got <= 0) break;
    const unsigned char* p = block;
    const unsigned char* end = block + got;
    if (skipLineFeed && *p == '\n') ++p;
    skipLineFeed = 0;
    while (p < end) {
      if (lineCount == MAX_LINES) return; /* the real program fails here */
      const unsigned char* cr = memchr(p, '\r', (size_t)(end - p));
      const unsigned char* stop = cr != NULL ? cr : end;
      const unsigned char* eof = memchr(p, 0x1A, (size_t)(stop - p));
      if (eof != NULL) stop = eof;
      size_t take = (size_t)(stop - p);
      if (length < LINE_CAPACITY) {
        size_t room = LINE_CAPACITY - length;
        memcpy(lines[lineCount] + 1 + length, p, take < room ? take : room);
      }
      length += take;
      if (take > 0) inLine = 1;
      if (eof != NULL) {
        if (inLine) end_line(length > LINE_CAPACITY ? LINE_CAPACITY : length, name, nameLength);
        return;
      }
      if (cr == NULL) break;
      end_line(length > LINE_CAPACITY ? LINE_CAPACITY : length, name, nameLength);
      length = 0;
      inLine = 0;
      p = cr + 1;
      if (p == end)
        skipLineFeed = 1;
      else if (*p == '\n')
        ++p;
    }
  }
  if (inLine) end_line(length > LINE_CAPACITY ? LINE_CAPACITY : length, name, nameLength);
}

static void put16(unsigned char* at, unsigned value) {
  at[0] = (unsigned char)(value & 0xFF);
  at[1] = (unsigned char)(value >> 8);
}

int main(int argc, char** argv) {
  static const char banner[] =
      "Marvek  Version 1.0  Copyright (C) 2026 The Marvek developers, all rights reserved \r\n\r\n";
  char textName[4200], outName[4200];
  struct stat info;
  if (argc < 2 || argc > 3 || strlen(argv[1]) > 4000) return 2;
  int safe = argc == 3 && strcmp(argv[2], "safe") == 0;
  passThrough = fstat(1, &info) == 0 && S_ISCHR(info.st_mode);
  console_write(banner, sizeof banner - 1);
  snprintf(textName, sizeof textName, "%s.TXT", argv[1]);
  snprintf(outName, sizeof outName, "%s.STR", argv[1]);
  if (stat(textName, &info) != 0) return 1;

  int text = open(textName, O_RDONLY | O_CLOEXEC);
  if (text < 0) return 1;
  console_write("\r\n", 2);
  read_text(text, textName, strlen(textName));
  close(text);

  int folder = -1;
  int out;
  if (safe) {
    folder = open(".", O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    if (folder < 0) return 1;
    out = openat(folder, ".floor~", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } else {
    out = open(outName, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  }
  if (out < 0) return 1;
  unsigned capacity = CAPACITY_START;
  while (capacity < (unsigned)lineCount) capacity += GROWTH_STEP;
  if (capacity > MAX_LINES) capacity = MAX_LINES;
  unsigned char bytes[6];
  put16(bytes, LIST_TYPE);
  write_all(out, bytes, 2);
  put16(bytes, (unsigned)lineCount);
  put16(bytes + 2, capacity);
  put16(bytes + 4, GROWTH_STEP);
  write_all(out, bytes, 6);
  for (int i = 0; i < lineCount; ++i) write_all(out, lines[i], lines[i][0] + 1u);
  if (safe) {
    if (fsync(out) != 0) return 1;
    close(out);
    if (renameat(folder, ".floor~", folder, outName) != 0) return 1;
    if (fsync(folder) != 0) return 1;
    close(folder);
  } else {
    close(out);
  }

  if (consoleUsed > 0) write_all(1, console, consoleUsed);
  return 0;
}
