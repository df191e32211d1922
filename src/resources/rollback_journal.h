// The rollback journal of a resource file: the bytes a store is about to
// overwrite, kept in a file beside it (beside the file a symbolic link
// leads to; its name with "-journal" added, or, where that would be longer
// than a name may be, ".mvkj-" and 16 hex digits of a hash of the name)
// from before the store touches
// the file until the store is on disk. A journal found later means a store
// that did not finish; rolling it back puts every saved byte back and cuts
// the file to its old size, so it holds exactly what it held before.
//
// Layout (little-endian):
//   offset 0   8  signature "MVKJRNL" and the format version byte 1
//   offset 8   8  OldSize: the size of the file before the store, signed
//   offset 16  8  Device and
//   offset 24  8  Inode of the file (st_dev, st_ino), unsigned
//   offset 32  4  RangeCount, unsigned
//   then RangeCount ranges, each:
//              8  Offset in the file, signed
//              8  Length, signed
//              Length bytes: what the file held there
//   last       4  CRC-32 (the polynomial of zlib and PNG) of every byte
//                 before it
// Every range lies inside the old size. A journal that is cut short, whose
// fields do not fit together or whose checksum does not match is damaged:
// it is never applied. A journal is only damaged when a run died while it
// was being written, before the file was touched, or when something else
// changed it. A sound journal whose device and inode are not those of the
// file is not applied either: the file was replaced since (by a rewrite
// beside it, a copy over it), and the saved bytes belong to the one before.
//
// Nothing here allocates; files are read and written through a buffer on
// the stack.
#pragma once

#include <cstddef>
#include <cstdint>

#include "resources/folder_entry.h"

namespace marvek {

struct JournalRange {
  std::int64_t Offset = 0;
  std::int64_t Length = 0;
};

enum class JournalFinding {
  None,          // no journal: nothing pending
  Pending,       // a sound journal of a store that did not finish
  CutShort,      // damaged: it ends before its last field
  Inconsistent,  // damaged: a signature, size or range that cannot be
  BadChecksum,   // damaged: the bytes do not match their checksum
  OtherFile,     // sound, but made for a file since replaced under the name
  Foreign,       // a file of the journal's name that is no journal: not ours
  Unreadable,    // it is there but cannot be read (errno kept)
};

// Where the journal of one resource file lies: its folder, held open, and
// its name there.
class JournalPlace {
 public:
  // False, with errno set, when the resource file's folder cannot be found
  // or opened.
  bool Place(const char* resourcePath);
  int Folder() const { return file_.Folder(); }
  const char* Name() const { return name_; }
  // The journal's path for messages ("out.res-journal").
  const char* Shown() const { return shown_; }
  // Place refused a symbolic link on the way (see FolderEntry), whose path
  // RefusedLink gives.
  bool LinkRefused() const { return file_.LinkRefused(); }
  const char* RefusedLink() const { return file_.Path(); }

 private:
  FolderEntry file_;
  char name_[kEntryNameBytes] = {};
  char shown_[kReplacementPathBytes] = {};
};

// What the journal holds, for the file open on fileHandle.
JournalFinding InspectJournal(const JournalPlace& journal, int fileHandle);

// The words that tell a damaged finding: "cut short", "checksum does not
// match", ...
const char* DescribeFinding(JournalFinding finding);

// Writes and syncs a new journal (never over a file of its name) of the
// ranges of the file open on fileHandle,
// then syncs its folder, so it survives a power loss before the file is
// touched. False, with errno set and no journal left, when it cannot be
// written whole.
bool WriteJournal(const JournalPlace& journal, int fileHandle, std::int64_t oldSize,
                  const JournalRange* ranges, int rangeCount);

// Puts the saved bytes of a sound journal back into the file open on
// fileHandle, cuts it to its old size, syncs it, and removes the journal.
// False, with errno set, when the journal is not sound or a step failed;
// the journal then stays for the next try.
bool RollBack(const JournalPlace& journal, int fileHandle);

// Removes the journal and syncs its folder: the store it guarded is now
// complete on disk (or, for a damaged one, it is given up).
bool RemoveJournal(const JournalPlace& journal);

}  // namespace marvek
