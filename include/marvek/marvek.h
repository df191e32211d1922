/* marvek.h: reading the files that marvek writes, from C (C99) or from any
 * language with a C foreign-function interface.
 *
 * A file is either a resource file (a resource part of keyed items, on its
 * own or behind an executable image) or a stream file (one object record);
 * opening tells them apart by their content. Items load as string lists:
 * their lines as byte strings with lengths (a line may hold any byte,
 * NUL included), in order. Records of other types are refused by
 * marvek_load_list, and their raw bytes are available through
 * marvek_load_record.
 *
 * Every function that can fail returns a marvek_code and, when err is not
 * NULL, fills it with the code, the byte offset in the file where the fault
 * was met and a message naming it. Nothing here aborts, exits, reads outside
 * the data it was given or keeps global state; separate handles may be used
 * from separate threads at once.
 *
 * Opening reads only what the header walk and the index need; loading an
 * item reads only its record. marvek_bytes_read tells how much was read.
 */
#ifndef MARVEK_MARVEK_H
#define MARVEK_MARVEK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MARVEK_VERSION_MAJOR 1
#define MARVEK_VERSION_MINOR 0

typedef enum marvek_code {
  MARVEK_OK = 0,
  MARVEK_E_ARGUMENT = 1,        /* a NULL handle, an index out of range */
  MARVEK_E_NO_MEMORY = 2,       /* an allocation failed */
  MARVEK_E_IO = 3,              /* the file cannot be opened or read */
  MARVEK_E_NOT_MARVEK = 4,      /* neither a resource part nor a stream file */
  MARVEK_E_WALK = 5,            /* block headers lead in a circle or before the start */
  MARVEK_E_EXE_HEADER = 6,      /* an executable header is cut short */
  MARVEK_E_PART_HEADER = 7,     /* the part's header is cut short or its index position is impossible */
  MARVEK_E_INDEX = 8,           /* the index is cut short or its counts do not fit */
  MARVEK_E_INDEX_ORDER = 9,     /* the index keys are out of order or repeat */
  MARVEK_E_NO_ITEM = 10,        /* no item under that key */
  MARVEK_E_ENTRY = 11,          /* an index entry points outside the records */
  MARVEK_E_RECORD = 12,         /* a record cannot be read whole */
  MARVEK_E_RECORD_SIZE = 13,    /* a record's length differs from what its entry or file says */
  MARVEK_E_NESTING = 14,        /* records nested too deep */
  MARVEK_E_NOT_STRING_LIST = 15 /* the record is of another type */
} marvek_code;

typedef enum marvek_kind { MARVEK_RESOURCE_FILE = 1, MARVEK_STREAM_FILE = 2 } marvek_kind;

typedef struct marvek_error {
  marvek_code code;
  int64_t offset;    /* where in the file the fault was met; -1 when nowhere */
  char message[240]; /* NUL-terminated, English */
} marvek_error;

typedef struct marvek_file marvek_file;
typedef struct marvek_item marvek_item;

/* The index that stands for the stream file's object in the load calls. */
#define MARVEK_STREAM_OBJECT SIZE_MAX

/* Opens the file at path (read only). */
marvek_code marvek_open_path(const char* path, marvek_file** file, marvek_error* err);
/* Opens size bytes at data, which must stay unchanged until marvek_close. */
marvek_code marvek_open_memory(const void* data, size_t size, marvek_file** file, marvek_error* err);
/* Releases the handle; items loaded from it stay valid. NULL is ignored. */
void marvek_close(marvek_file* file);

marvek_kind marvek_file_kind(const marvek_file* file);
/* Where the resource part's header begins (0 for a stream file). */
int64_t marvek_part_offset(const marvek_file* file);
/* Bytes read from the file or buffer so far. */
uint64_t marvek_bytes_read(const marvek_file* file);

/* The items of a resource file, in index (key) order; 0 for a stream file. */
size_t marvek_item_count(const marvek_file* file);
/* The key of item index: its bytes (not NUL-terminated) and length. */
marvek_code marvek_item_key(const marvek_file* file, size_t index, const uint8_t** key, size_t* length);
/* Finds key (length bytes) and gives its index; keys never repeat (an index
 * holding a key twice does not open). */
marvek_code marvek_find_item(const marvek_file* file, const void* key, size_t length, size_t* index,
                             marvek_error* err);

/* Loads item index (MARVEK_STREAM_OBJECT for a stream file) as a string
 * list; any other type is refused with MARVEK_E_NOT_STRING_LIST. */
marvek_code marvek_load_list(marvek_file* file, size_t index, marvek_item** item, marvek_error* err);
/* Loads the record of item index, of any registered type, checked whole. */
marvek_code marvek_load_record(marvek_file* file, size_t index, marvek_item** item, marvek_error* err);
void marvek_item_free(marvek_item* item);

/* The record's TypeId and the name of its type ("StringList", ...). */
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
/* The library's version, "1.0": the major number is the soname's. */
const char* marvek_version(void);

#ifdef __cplusplus
}
#endif

#endif /* MARVEK_MARVEK_H */
