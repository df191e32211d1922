// SPDX-License-Identifier: MIT
// The C API of marvek.h over the reading layer.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "formats/byte_cursor.h"
#include "formats/object_record.h"
#include "formats/resource_part.h"
#include "marvek/marvek.h"
#include "reader/fault.h"
#include "reader/file_kind.h"
#include "reader/item_loader.h"
#include "reader/part_index.h"
#include "reader/read_lock.h"
#include "reader/reader_file.h"
#include "reader/record_types.h"
#include "version/marvek_version.h"

using marvek::reader::Fail;
using marvek::reader::Succeed;

namespace {

// Classify puts a window of this size on its stack, so raising it raises the stack an open needs.
constexpr std::size_t kReadAheadBytes = 4096;

// Allocates with malloc and constructs in place, so running out of memory gives null instead of an
// exception that would have to cross the C interface. The handle must be given back through
// DeleteFile, not delete.
marvek_file* NewFile() {
  void* block = std::malloc(sizeof(marvek_file));
  return block == nullptr ? nullptr : new (block) marvek_file;
}

// Also called by Finish for a handle whose opening stopped halfway. The index and the snapshot are
// released by hand while the object still exists; the destructor then ends the source, and the
// block goes back to the malloc that gave it.
void DeleteFile(marvek_file* file) {
  marvek::reader::ReleasePartIndex(file->Index);
  marvek::reader::ReleaseSnapshot(file->Snapshot);
  file->~marvek_file();
  std::free(file);
}

// Reads what a handle keeps; a file's small reads (the walk's 8 bytes a
// block, the header, the counts) come from one read-ahead window, which
// lives only as long as the opening.
marvek_code Classify(marvek_file& file, marvek_error* err) {
  std::uint8_t window[kReadAheadBytes];
  file.Source.BeginReadAhead(window, sizeof window);
  marvek_code code = marvek::reader::ClassifyFile(file, err);
  // Runs whatever ClassifyFile returned: the source holds a bare pointer to the window in this
  // stack frame, and a later read through it would touch dead memory.
  file.Source.EndReadAhead();
  return code;
}

// Opens an opened source under the shared lock, released before return.
// The file's state is noted from the look at it under the lock, before the
// index is read, so that marvek_changed tells any store after that. path: the name
// to look at then, null for a caller's descriptor.
marvek_code OpenLocked(marvek_file& file, unsigned flags, std::uint32_t waitMs, const char* shown,
                       const char* path, marvek_error* err) {
  marvek::reader::ReadLock lock;
  // Each step runs after the one before it succeeded, so the first failure's code and message are
  // what the caller gets.
  marvek_code code = lock.Take(file.Source.Descriptor(), flags, waitMs, shown, err);
  // The wait for the lock may have let a store finish, so a size taken before it could disagree
  // with the header and index that Classify reads next.
  if (code == MARVEK_OK) code = file.Source.RefreshSize(shown, err);
  if (code == MARVEK_OK) code = Classify(file, err);
  // Noted last but from the status RefreshSize took, not from a new look at the file. With a null
  // path the snapshot keeps no name, and ChangedSince then asks the descriptor. TakeSnapshot fails
  // when the copy of the path finds no memory, and sets errno to ENOMEM for it.
  if (code == MARVEK_OK && !marvek::reader::TakeSnapshot(file.Snapshot, file.Source.Status(), path))
    code = Fail(err, errno == ENOMEM ? MARVEK_E_NO_MEMORY : MARVEK_E_IO, -1,
                "the state of the file cannot be noted");
  return code;
}

// Takes over the handle: it goes to the caller on success and is destroyed on failure. A failing
// call leaves out as the caller of Finish set it, which is null, and err as the failing step
// filled it.
marvek_code Finish(marvek_file* file, marvek_code code, marvek_file** out, marvek_error* err) {
  if (code != MARVEK_OK) {
    DeleteFile(file);
    return code;
  }
  *out = file;
  return Succeed(err);
}

}  // namespace

extern "C" {

marvek_code marvek_open_path(const char* path, marvek_file** out, marvek_error* err) {
  return marvek_open_path_with(path, 0, MARVEK_DEFAULT_WAIT_MS, out, err);
}

marvek_code marvek_open_path_with(const char* path, unsigned flags, uint32_t wait_ms, marvek_file** out,
                                  marvek_error* err) {
  // Cleared before the arguments are checked, so a caller that ignores the code finds null and not
  // an old handle.
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || path == nullptr)
    return Fail(err, MARVEK_E_ARGUMENT, -1, "no path or no place for the handle");
  marvek_file* file = NewFile();
  if (file == nullptr) return Fail(err, MARVEK_E_NO_MEMORY, -1, "no memory for a file handle");
  marvek_code code = file->Source.OpenPath(path, err);
  // The path serves twice: as the name shown in messages and as the name marvek_changed looks at
  // later, so a new file renamed over it counts as a change.
  if (code == MARVEK_OK) code = OpenLocked(*file, flags, wait_ms, path, path, err);
  return Finish(file, code, out, err);
}

// No name is kept for a descriptor, so marvek_changed asks the descriptor itself; the caller must
// keep it open as long as the handle is used.
marvek_code marvek_open_fd(int fd, unsigned flags, uint32_t wait_ms, marvek_file** out, marvek_error* err) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || fd < 0)
    return Fail(err, MARVEK_E_ARGUMENT, -1, "no descriptor or no place for the handle");
  marvek_file* file = NewFile();
  if (file == nullptr) return Fail(err, MARVEK_E_NO_MEMORY, -1, "no memory for a file handle");
  // Room enough for the longest text: 11 characters before the number, at most 10 digits as fd is
  // not negative here, and the ending zero make 22.
  char shown[32];
  std::snprintf(shown, sizeof shown, "descriptor %d", fd);
  marvek_code code = file->Source.OpenDescriptor(fd, err);
  if (code == MARVEK_OK) code = OpenLocked(*file, flags, wait_ms, shown, nullptr, err);
  return Finish(file, code, out, err);
}

marvek_code marvek_open_self(marvek_file** out, marvek_error* err) {
#if defined(__linux__)
  // The kernel's link to the file the process runs from: opening it opens
  // that file even after a new one was renamed over its name, and the
  // journal is looked for beside the name it leads to.
  return marvek_open_path("/proc/self/exe", out, err);
#else
  if (out != nullptr) *out = nullptr;
  if (out == nullptr) return Fail(err, MARVEK_E_ARGUMENT, -1, "no place for the handle");
  return marvek::reader::FailIo(err, ENOSYS, -1, "the running program's file is not known on this system");
#endif
}

// Flags of 0 leave out MARVEK_OPEN_IN_PLACE, so loaded records are copied out of data.
marvek_code marvek_open_memory(const void* data, size_t size, marvek_file** out, marvek_error* err) {
  return marvek_open_memory_with(data, size, 0, out, err);
}

marvek_code marvek_open_memory_with(const void* data, size_t size, unsigned flags, marvek_file** out,
                                    marvek_error* err) {
  if (out != nullptr) *out = nullptr;
  // Null data is accepted with a size of 0: it is an empty buffer, and ClassifyFile decides what
  // to say of it.
  if (out == nullptr || (data == nullptr && size > 0)) {
    return Fail(err, MARVEK_E_ARGUMENT, -1, "no data or no place for the handle");
  }
  marvek_file* file = NewFile();
  if (file == nullptr) return Fail(err, MARVEK_E_NO_MEMORY, -1, "no memory for a file handle");
  file->Source.OpenMemory(static_cast<const std::uint8_t*>(data), size, (flags & MARVEK_OPEN_IN_PLACE) != 0);
  // Memory has no descriptor to lock or watch, so OpenLocked is passed over and no snapshot is
  // taken. The read-ahead window is left out too, as the bytes are at hand already.
  return Finish(file, marvek::reader::ClassifyFile(*file, err), out, err);
}

// Gives 0 for a failure that is not MARVEK_E_IO, so a system_error left beside another code is not
// taken for its cause.
int marvek_error_errno(const marvek_error* err) {
  return err == nullptr || err->code != MARVEK_E_IO ? 0 : err->system_error;
}

void marvek_close(marvek_file* file) {
  if (file != nullptr) DeleteFile(file);
}

// Three kinds of answer: 0 for unchanged, 1 for changed, and a negated marvek_code when the state
// cannot be told. A caller that tests for nonzero alone would take a failure for a change.
int marvek_changed(const marvek_file* file) {
  if (file == nullptr) return -MARVEK_E_ARGUMENT;
  return marvek::reader::ChangedSince(file->Snapshot, file->Source.Descriptor());
}

marvek_kind marvek_file_kind(const marvek_file* file) {
  return file == nullptr ? MARVEK_NO_KIND : file->Kind;
}

// A stream file answers 0, as its object is the whole file; -1 is kept for a null handle.
int64_t marvek_part_offset(const marvek_file* file) {
  if (file == nullptr) return -1;
  return file->Kind != MARVEK_RESOURCE_FILE ? 0 : file->Index.Base;
}

uint64_t marvek_bytes_read(const marvek_file* file) { return file == nullptr ? 0 : file->Source.BytesRead(); }

size_t marvek_item_count(const marvek_file* file) { return file == nullptr ? 0 : file->Index.Count; }

// Has no err to fill, since a bad argument is its one failure. Both outputs are cleared first, so
// a refused index, such as 3 of 3 items, leaves null and 0.
marvek_code marvek_item_key(const marvek_file* file, size_t index, const uint8_t** key, size_t* length) {
  if (key != nullptr) *key = nullptr;
  if (length != nullptr) *length = 0;
  if (file == nullptr || key == nullptr || length == nullptr || index >= file->Index.Count)
    return MARVEK_E_ARGUMENT;
  marvek::reader::IndexEntry entry = marvek::reader::EntryAt(file->Index, index);
  *key = entry.Key;
  *length = entry.KeyLength;
  return MARVEK_OK;
}

marvek_code marvek_item_size(const marvek_file* file, size_t index, uint64_t* size, marvek_error* err) {
  if (size != nullptr) *size = 0;
  if (file == nullptr || size == nullptr)
    return Fail(err, MARVEK_E_ARGUMENT, -1, "no file or no place for the size");
  // The object takes up the whole file, so its size is the source's. An ordinary index, 0
  // included, is refused here instead of being taken for the object.
  if (file->Kind == MARVEK_STREAM_FILE) {
    if (index != MARVEK_STREAM_OBJECT) {
      return Fail(err, MARVEK_E_ARGUMENT, -1,
                  "a stream file holds one object, asked for with MARVEK_STREAM_OBJECT");
    }
    *size = static_cast<uint64_t>(file->Source.Size());
    return Succeed(err);
  }
  const marvek::reader::PartIndex& part = file->Index;
  if (index >= part.Count) {
    return Fail(err, MARVEK_E_ARGUMENT, -1, "item %zu asked for, the resource file holds %zu", index,
                part.Count);
  }
  marvek::reader::IndexEntry entry = marvek::reader::EntryAt(part, index);
  // The position and size are what the file claims, so they are checked here before they are
  // reported. The check must stay ahead of the cast below: a size of -1 let through would become
  // 2^64 - 1.
  if (!marvek::formats::EntryInRecords(part.Base, entry.Position, entry.Size, part.IndexPosition,
                                       file->Source.Size())) {
    return Fail(
        err, MARVEK_E_ENTRY, entry.Offset,
        "its index entry (position %d, size %d) points outside the records (from 12 up to the index at %d)",
        entry.Position, entry.Size, part.IndexPosition);
  }
  *size = static_cast<uint64_t>(entry.Size);
  return Succeed(err);
}

marvek_code marvek_find_item(const marvek_file* file, const void* key, size_t length, size_t* index,
                             marvek_error* err) {
  if (index != nullptr) *index = 0;
  // A null key is allowed with a length of 0, which asks for the empty key.
  if (file == nullptr || index == nullptr || (key == nullptr && length > 0)) {
    return Fail(err, MARVEK_E_ARGUMENT, -1, "no file, key or place for the index");
  }
  const auto* bytes = static_cast<const std::uint8_t*>(key);
  // The result goes to a local first, so a miss leaves *index at 0. As 0 is also the first item's
  // index, the returned code alone tells a miss from a hit.
  size_t found = 0;
  if (marvek::reader::FindEntry(file->Index, bytes, length, found)) {
    *index = found;
    return Succeed(err);
  }
  char quoted[96];
  marvek::reader::QuoteKey(bytes, length, quoted, sizeof quoted);
  // Tested after the search has failed, just to choose the message: the code is MARVEK_E_NO_ITEM
  // either way.
  if (file->Kind != MARVEK_RESOURCE_FILE) {
    return Fail(err, MARVEK_E_NO_ITEM, -1, "no item %s: a stream file holds one object and no keys", quoted);
  }
  return Fail(err, MARVEK_E_NO_ITEM, -1, "no item %s in the resource file (%zu %s)", quoted,
              file->Index.Count, file->Index.Count == 1 ? "item" : "items");
}

marvek_code marvek_load_list(marvek_file* file, size_t index, marvek_item** item, marvek_error* err) {
  if (item != nullptr) *item = nullptr;
  if (file == nullptr || item == nullptr)
    return Fail(err, MARVEK_E_ARGUMENT, -1, "no file or no place for the item");
  // The true asks LoadItem for the item's lines as well; marvek_load_record passes false and is
  // otherwise the same call. The handle is not const because loading reads through its source,
  // which counts bytes and fills its cache.
  return marvek::reader::LoadItem(*file, index, true, *item, err);
}

marvek_code marvek_load_record(marvek_file* file, size_t index, marvek_item** item, marvek_error* err) {
  if (item != nullptr) *item = nullptr;
  if (file == nullptr || item == nullptr)
    return Fail(err, MARVEK_E_ARGUMENT, -1, "no file or no place for the item");
  return marvek::reader::LoadItem(*file, index, false, *item, err);
}

void marvek_item_free(marvek_item* item) { marvek::reader::FreeItem(item); }

// Returns 0 both for no item and for an item without a type; marvek_item_type_name tells them
// apart, with a null pointer for the first and the text "null" for the second.
uint16_t marvek_item_type_id(const marvek_item* item) {
  return item == nullptr || item->Head.Type == nullptr ? 0 : item->Head.Type->TypeId;
}

const char* marvek_item_type_name(const marvek_item* item) {
  if (item == nullptr) return nullptr;
  return item->Head.Type == nullptr ? "null" : item->Head.Type->Name;
}

// The bytes are not copied for the caller, so the pointer must not be used after marvek_item_free.
// The length may be left out by passing null.
const uint8_t* marvek_item_record(const marvek_item* item, size_t* length) {
  if (length != nullptr) *length = 0;
  if (item == nullptr) return nullptr;
  if (length != nullptr) *length = item->Length;
  return item->Record;
}

int64_t marvek_item_offset(const marvek_item* item) { return item == nullptr ? -1 : item->Offset; }

size_t marvek_list_count(const marvek_item* item) { return item == nullptr ? 0 : item->LineCount; }

// Lines decides whether the head's capacity is reported: an item that has none, such as one loaded
// without its lines, gives 0. marvek_list_growth_step keeps the same rule.
int16_t marvek_list_capacity(const marvek_item* item) {
  return item == nullptr || item->Lines == nullptr ? 0 : item->Head.Capacity;
}

int16_t marvek_list_growth_step(const marvek_item* item) {
  return item == nullptr || item->Lines == nullptr ? 0 : item->Head.GrowthStep;
}

marvek_code marvek_list_line(const marvek_item* item, size_t index, const uint8_t** line, size_t* length) {
  if (line != nullptr) *line = nullptr;
  if (length != nullptr) *length = 0;
  // Lines may be null, and the comparison with LineCount is what keeps such an item from being
  // indexed below.
  if (item == nullptr || line == nullptr || length == nullptr || index >= item->LineCount)
    return MARVEK_E_ARGUMENT;
  *line = item->Lines[index].Bytes;
  *length = item->Lines[index].Length;
  return MARVEK_OK;
}

const char* marvek_code_name(marvek_code code) {
  // Looked up by position, so the order must match the values of marvek_code: a new code needs its
  // name at the same place, or the names after it shift.
  static const char* const kNames[] = {
      "MARVEK_OK",           "MARVEK_E_ARGUMENT",    "MARVEK_E_NO_MEMORY",  "MARVEK_E_IO",
      "MARVEK_E_NOT_MARVEK", "MARVEK_E_WALK",        "MARVEK_E_EXE_HEADER", "MARVEK_E_PART_HEADER",
      "MARVEK_E_INDEX",      "MARVEK_E_INDEX_ORDER", "MARVEK_E_NO_ITEM",    "MARVEK_E_ENTRY",
      "MARVEK_E_RECORD",     "MARVEK_E_RECORD_SIZE", "MARVEK_E_NESTING",    "MARVEK_E_NOT_STRING_LIST",
      "MARVEK_E_BUSY",       "MARVEK_E_TIMEOUT",     "MARVEK_E_NOT_FILE",
  };
  // The cast lets one comparison catch both ends: -1 turns into the largest size_t and, like 19
  // with these 19 names, gives MARVEK_E_UNKNOWN.
  auto at = static_cast<size_t>(code);
  return at < sizeof kNames / sizeof kNames[0] ? kNames[at] : "MARVEK_E_UNKNOWN";
}

const char* marvek_version(void) { return MARVEK_VERSION; }

}  // extern "C"
