/* SPDX-License-Identifier: MIT */
/* marvek.h: reading the files that marvek writes, from C (C99) or from any
 * language with a C foreign-function interface.
 *
 * A file is either a resource file (a resource part of keyed items, on its
 * own or behind an executable image) or a stream file (one object record);
 * opening tells them apart by their content. Items load as string lists:
 * their lines as byte strings with lengths (a line may hold any byte,
 * NUL included; no encoding is assumed), in order. Records of other types
 * are refused by marvek_load_list, and their raw bytes are available
 * through marvek_load_record.
 *
 * Errors. Every function that can fail returns a marvek_code and, when err
 * is not NULL, fills it with the code, the byte offset in the file where the
 * fault was met, the errno behind an MARVEK_E_IO and a message naming it.
 * Nothing here aborts, exits, reads outside the data
 * it was given or keeps global state; separate handles may be used from
 * separate threads at once (one handle's loads are made one at a time: it
 * keeps a cache of the records it has read).
 *
 * NULL. A NULL handle, item or required pointer is refused the same way by
 * every function: those returning a marvek_code answer MARVEK_E_ARGUMENT
 * (and fill err when it is given), after setting every output pointer they
 * were given to NULL or 0; the others answer 0, or -1 for an offset, or NULL
 * for a pointer, and marvek_close and marvek_item_free do nothing.
 *
 * A handle is a snapshot. Opening by path or descriptor takes the same
 * shared lock on the file that marvek-dump takes, for as long as it reads
 * the header walk, the header and the index, so it never sees a store half
 * done: a store (marvek, marvek-res) holds the exclusive lock until its
 * record, index and header are on disk, and opening waits for it, at most
 * the wait given (MARVEK_DEFAULT_WAIT_MS for marvek_open_path). The lock is
 * released before opening returns. The handle then holds the index as it
 * was at that moment. A later store never overwrites a record that index
 * names (a store writes its record behind the records, where the old index
 * stood, and a new index behind it), and compact, remove and build replace
 * the file by a new one, which an open handle does not see: it goes on
 * reading the file it opened. So later loads from the handle read right
 * without a lock, and give the items as they were when it opened.
 *
 * Lifetimes.
 * - A key (marvek_item_key) points into the handle: valid until
 *   marvek_close of that handle.
 * - A loaded item (marvek_load_list, marvek_load_record) is independent of
 *   its handle and stays valid after marvek_close, until marvek_item_free;
 *   its record (marvek_item_record) and its lines (marvek_list_line) point
 *   into it. For a file opened from memory with MARVEK_OPEN_IN_PLACE they
 *   point into the caller's buffer instead, which nothing copies: that
 *   buffer must then stay unchanged until the handle is closed and every
 *   item loaded from it is freed. Any other buffer opened from memory must
 *   stay unchanged until marvek_close.
 * - marvek_item_type_name, marvek_code_name and marvek_version give static
 *   strings.
 *
 * Cost. Opening reads the header walk, the header and the index (by path,
 * small reads are served from a read-ahead of a few KiB, and the index
 * with the trailer behind it comes in one read into the memory that keeps
 * it), and keeps the index and a few bytes per 16 entries. From a file, loads read the
 * records in blocks of 4 KiB that begin at multiples of 4 KiB in the file
 * (cut to the records: never the header or the index), and the handle
 * keeps up to 256 of them, 1 MiB at most, each made when first read: a
 * record in a block held needs no read, so the loads of a file whose
 * records fit make no system call once each block was read, in any order.
 * Block n is kept in place of block n - 256. A record larger than a block
 * is read alone, into its item, at each load. An item is
 * one allocation (its record's copy and its lines with it; opened in
 * place, only its lines). marvek_bytes_read tells how much was read.
 */
#ifndef MARVEK_MARVEK_H
#define MARVEK_MARVEK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The interface this header declares, and the release it comes with
 * (marvek_version, the package); its functions have the symbol version
 * MARVEK_1.0. */
#define MARVEK_VERSION_MAJOR 1
#define MARVEK_VERSION_MINOR 0

typedef enum marvek_code {
  MARVEK_OK = 0,
  MARVEK_E_ARGUMENT = 1,         /* a NULL handle, an index out of range */
  MARVEK_E_NO_MEMORY = 2,        /* an allocation failed */
  MARVEK_E_IO = 3,               /* the file cannot be opened or read */
  MARVEK_E_NOT_MARVEK = 4,       /* neither a resource part nor a stream file */
  MARVEK_E_WALK = 5,             /* block headers lead in a circle or before the start */
  MARVEK_E_EXE_HEADER = 6,       /* an executable header is cut short */
  MARVEK_E_PART_HEADER = 7,      /* the part's header is cut short or its index position is impossible */
  MARVEK_E_INDEX = 8,            /* the index is cut short or its counts do not fit */
  MARVEK_E_INDEX_ORDER = 9,      /* the index keys are out of order or repeat */
  MARVEK_E_NO_ITEM = 10,         /* no item under that key */
  MARVEK_E_ENTRY = 11,           /* an index entry points outside the records */
  MARVEK_E_RECORD = 12,          /* a record cannot be read whole */
  MARVEK_E_RECORD_SIZE = 13,     /* a record's length differs from what its entry or file says */
  MARVEK_E_NESTING = 14,         /* records nested too deep */
  MARVEK_E_NOT_STRING_LIST = 15, /* the record is of another type */
  MARVEK_E_BUSY = 16,            /* a store holds the file, and MARVEK_OPEN_NO_WAIT was given */
  MARVEK_E_TIMEOUT = 17,         /* a store held the file longer than the wait given */
  MARVEK_E_NOT_FILE = 18         /* a folder, FIFO, socket, device or a file of unknown size */
} marvek_code;

/* MARVEK_NO_KIND is what marvek_file_kind answers for NULL. */
typedef enum marvek_kind { MARVEK_NO_KIND = 0, MARVEK_RESOURCE_FILE = 1, MARVEK_STREAM_FILE = 2 } marvek_kind;

typedef struct marvek_error {
  marvek_code code;
  int system_error;  /* the errno of the call that failed for an MARVEK_E_IO; 0 otherwise */
  int64_t offset;    /* where in the file the fault was met; -1 when nowhere */
  char message[240]; /* NUL-terminated, English */
} marvek_error;

typedef struct marvek_file marvek_file;
typedef struct marvek_item marvek_item;

/* The index that stands for the stream file's object in the load calls. */
#define MARVEK_STREAM_OBJECT SIZE_MAX

/* Opens the file at path (read only), waiting for a running store at most
 * MARVEK_DEFAULT_WAIT_MS (see "A handle is a snapshot" above). A FIFO,
 * socket, device or folder is refused at once with MARVEK_E_NOT_FILE.
 * Beside the rollback journal of a store that did not finish (a killed run),
 * the file reads as the journal's rollback will leave it, without anything
 * written; a damaged or untrusted journal leaves it read as it is (see
 * docs/format.md). marvek_open_fd, knowing no name, reads the file as it is. */
marvek_code marvek_open_path(const char* path, marvek_file** file, marvek_error* err);
/* Opens size bytes at data, which must stay unchanged until marvek_close.
 * Nothing is copied to open (the index is read where it lies); an item
 * loaded gets a copy of its record, so it outlives the handle and the bytes
 * alike. marvek_open_memory_with MARVEK_OPEN_IN_PLACE copies nothing. */
marvek_code marvek_open_memory(const void* data, size_t size, marvek_file** file, marvek_error* err);
/* Releases the handle and its keys; items loaded from it stay valid. */
void marvek_close(marvek_file* file);

/* Whether the file has changed since the handle read its index: 1 when a
 * store (marvek, marvek-res add), a compact, remove or build (a new file
 * under the name) or a removal of the file has changed what opening it
 * again would read, 0 when not, and for a failing call the negative
 * marvek_code (-MARVEK_E_IO, errno set; -MARVEK_E_ARGUMENT for NULL). It
 * looks at the file's identity, size and time of last change: at most one
 * stat of the name the handle was opened by (a relative name is taken
 * from the current folder at each call) or, for marvek_open_fd, one fstat
 * of the descriptor, which tells a store and a file that lost its last
 * name; it takes no lock, waits for nothing and reads no byte. A handle
 * opened from memory answers 0. The handle itself is not changed: it goes
 * on reading what it read. To take up the new contents, open a new handle,
 * and only once that has opened put it in the old one's place and close
 * the old one, so that a failing open (a file being rewritten, a removed
 * file) leaves the program with what it had:
 *
 *     if (marvek_changed(texts) == 1 &&
 *         marvek_open_path("app.res", &fresh, &error) == MARVEK_OK) {
 *       marvek_file* old = texts;
 *       texts = fresh;
 *       marvek_close(old);
 *     }
 *
 * Items loaded from the old handle stay valid until freed. */
int marvek_changed(const marvek_file* file);

#define MARVEK_DEFAULT_WAIT_MS 10000u
/* A flag of the opens below: a running store answers MARVEK_E_BUSY at once. */
#define MARVEK_OPEN_NO_WAIT 1u
/* marvek_open_path with a wait of wait_ms milliseconds for a running store
 * (MARVEK_E_TIMEOUT when it runs out) and flags (0 or MARVEK_OPEN_NO_WAIT). */
marvek_code marvek_open_path_with(const char* path, unsigned flags, uint32_t wait_ms, marvek_file** file,
                                  marvek_error* err);
/* Opens the file open for reading on fd, which stays the caller's: it is
 * read at offsets (its position is not moved) and never closed, and must stay
 * open until marvek_close. Its name is not known, so no journal is looked for. The shared lock is taken and
 * released on fd's open file description, so the caller must not hold a lock of its own on it. */
marvek_code marvek_open_fd(int fd, unsigned flags, uint32_t wait_ms, marvek_file** file, marvek_error* err);
/* Opens the running program's own file, as marvek_open_path
 * opens a path (the same wait, lock, snapshot, journal and checks): the
 * file the process was started from (/proc/self/exe on Linux), even when a
 * new file has been put under its name since. For a program with a part
 * stored behind it (marvek-res add PROGRAM ...); a program without one is
 * MARVEK_E_NOT_MARVEK. Where the system does not tell a process its file,
 * MARVEK_E_IO with ENOSYS. */
marvek_code marvek_open_self(marvek_file** file, marvek_error* err);
/* A flag of marvek_open_memory_with: the records and lines of loaded items
 * point into data too, which must then stay unchanged until every item loaded
 * from the handle is freed (as for a buffer compiled into the program). */
#define MARVEK_OPEN_IN_PLACE 2u
marvek_code marvek_open_memory_with(const void* data, size_t size, unsigned flags, marvek_file** file,
                                    marvek_error* err);
/* err->system_error when err holds an MARVEK_E_IO, else 0 (also for NULL). */
int marvek_error_errno(const marvek_error* err);

marvek_kind marvek_file_kind(const marvek_file* file);
/* Where the resource part's header begins (0 for a stream file). */
int64_t marvek_part_offset(const marvek_file* file);
/* Bytes read from the file or buffer so far. */
uint64_t marvek_bytes_read(const marvek_file* file);

/* The items of a resource file, in index (key) order; 0 for a stream file. */
size_t marvek_item_count(const marvek_file* file);
/* The key of item index: its bytes (not NUL-terminated, valid until
 * marvek_close) and length. */
marvek_code marvek_item_key(const marvek_file* file, size_t index, const uint8_t** key, size_t* length);
/* Finds key (length bytes) and gives its index; keys never repeat (an index
 * holding a key twice does not open). */
marvek_code marvek_find_item(const marvek_file* file, const void* key, size_t length, size_t* index,
                             marvek_error* err);

/* The size in bytes of item index's record (MARVEK_STREAM_OBJECT:
 * the stream file's size) as the index gives it, without reading the record;
 * MARVEK_E_ENTRY when the entry points outside the records. */
marvek_code marvek_item_size(const marvek_file* file, size_t index, uint64_t* size, marvek_error* err);

/* Loads item index (MARVEK_STREAM_OBJECT for a stream file) as a string
 * list; any other type is refused with MARVEK_E_NOT_STRING_LIST. */
marvek_code marvek_load_list(marvek_file* file, size_t index, marvek_item** item, marvek_error* err);
/* Loads the record of item index, of any registered type, checked whole. */
marvek_code marvek_load_record(marvek_file* file, size_t index, marvek_item** item, marvek_error* err);
void marvek_item_free(marvek_item* item);

/* The record's TypeId and the name of its type ("StringList", ..., "null"
 * for the null object; a static string). */
uint16_t marvek_item_type_id(const marvek_item* item);
const char* marvek_item_type_name(const marvek_item* item);
/* The record's bytes, TypeId first. */
const uint8_t* marvek_item_record(const marvek_item* item, size_t* length);
/* Where the record begins in the file. */
int64_t marvek_item_offset(const marvek_item* item);

/* Of a string list (all 0 for other types): */
size_t marvek_list_count(const marvek_item* item);
int16_t marvek_list_capacity(const marvek_item* item);
int16_t marvek_list_growth_step(const marvek_item* item);
/* Line index (from 0): its bytes, not NUL-terminated, and its length. */
marvek_code marvek_list_line(const marvek_item* item, size_t index, const uint8_t** line, size_t* length);

/* A short name of a code ("MARVEK_E_INDEX"). */
const char* marvek_code_name(marvek_code code);
/* The release's version, "MAJOR.MINOR" as MARVEK_VERSION_MAJOR and
 * MARVEK_VERSION_MINOR give it; the major number is the soname's. */
const char* marvek_version(void);

#ifdef __cplusplus
}
#endif

#endif /* MARVEK_MARVEK_H */
