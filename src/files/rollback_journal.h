// SPDX-License-Identifier: MIT
// The rollback journal of a resource file on disk (its layout, its name and
// the rules it is read by are in formats/rollback_journal_format.h): kept
// beside the file (beside the file a symbolic link leads to) from before a
// store touches the file until the store is on disk. Rolling it back puts
// every saved byte back and cuts the file to its old size, so it holds
// exactly what it held before.
//
// A journal is opened without following a link and without waiting (a FIFO
// at its name never blocks), and trusted only as the format's rule says:
// anything else at its name is left as it is, and no store is made. It is
// made 0600 (it holds the file's bytes) and given to the file's owner when
// another user (root) writes it, so that the owner can roll it back.
//
// Only writing a journal allocates (the old bytes it saves);
// rollbacks and inspections read and write through buffers on the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "files/folder_entry.h"
#include "formats/rollback_journal_format.h"
#include "streams/stream.h"

namespace marvek {

enum class JournalFinding {
  None,          // no journal: nothing pending
  Pending,       // a sound journal of a store that did not finish on this file
  CutShort,      // damaged: it ends before its last field
  Inconsistent,  // damaged: a signature, size or region that cannot be
  BadChecksum,   // damaged: the bytes do not match their checksum
  OtherFile,     // sound, but the file holds neither its old bytes nor its store's
  OtherVersion,  // a journal of another version, which cannot be checked
  Foreign,       // a file of the journal's name that is no journal: not ours
  Untrusted,     // a link, FIFO, file of more names, another's or writable by others
  Unreadable,    // it is there but cannot be read (errno kept)
};

// Where the journal of one resource file lies: its folder, held open, and
// its name there.
class JournalPlace {
 public:
  // False, with errno set, when the resource file's folder cannot be found
  // or opened.
  bool Place(const char* resourcePath);
  // The same beside the file at entry, as its caller reached it.
  bool PlaceAt(const FolderEntry& entry);
  // The resource file's entry: its folder and its name there, through
  // which the file is opened and checked.
  const FolderEntry& Entry() const { return file_; }
  int Folder() const { return file_.Folder(); }
  const char* Name() const { return name_; }
  // The journal's path for messages ("out.res-journal").
  const char* Shown() const { return shown_; }
  // Where a journal that is not applied is set aside, and its path.
  const char* AsideName() const { return aside_; }
  const char* AsideShown() const { return asideShown_; }
  // Place refused a symbolic link on the way (see FolderEntry), whose path
  // RefusedLink gives.
  bool LinkRefused() const { return file_.LinkRefused(); }
  const char* RefusedLink() const { return file_.Path(); }

 private:
  bool MakeNames();

  FolderEntry file_;
  char name_[formats::kJournalNameBytes] = {};
  char aside_[formats::kJournalNameBytes] = {};
  char shown_[kReplacementPathBytes] = {};
  char asideShown_[kReplacementPathBytes] = {};
};

// What a journal found beside the file is, with the reason it is not
// trusted and the errno of an unreadable one.
struct JournalReport {
  JournalFinding Finding = JournalFinding::None;
  formats::JournalTrust Trust = formats::JournalTrust::Trusted;
  int Error = 0;
  // The file is exactly as before the journal's store: nothing to put back.
  bool Untouched = false;
};

// What the journal holds, for the file open on fileHandle.
JournalFinding InspectJournal(const JournalPlace& journal, int fileHandle, JournalReport* report = nullptr);

// The same, and when the journal is pending for a file its store touched,
// the journal's handle (open for reading; the caller closes it) and its
// layout, to read the file as the rollback leaves it; -1 otherwise.
int OpenPendingJournal(const JournalPlace& journal, int fileHandle, formats::JournalLayout& layout,
                       JournalReport& report);

// A reader over the file open on handle (which must outlive it) of size
// bytes: a seek and reads through the seam. The end of the file before the
// last byte asked for fails the read with errno 0.
formats::ByteReader DescriptorReader(int& handle, std::int64_t size);

// The words that tell a finding: "cut short", "checksum does not match", ...
const char* DescribeFinding(JournalFinding finding);
// The words that tell why a journal is not trusted.
const char* DescribeTrust(formats::JournalTrust trust);

// Bytes at Offset of the file.
struct FileBytes {
  std::int64_t Offset = 0;
  std::span<const std::uint8_t> Bytes;
};

// Writes a new journal (never over a file of its name) for one store into
// the file open on fileHandle, whose new bytes are newBytes (pieces that
// cover every region of layout): the old bytes of each region come from one
// read of the file, and the journal goes out from those bytes and the new
// ones in a few writes, its checksum computed as they go, then is synced
// with its folder, so it
// survives a power loss before the file is touched. False, with errno set
// and no journal left, when it cannot be written whole (EINVAL for a layout
// that is no journal's, or new bytes that are not ascending pieces, not
// overlapping, whose every byte lies in a region and which cover each
// region whole: a byte past a region would reach the file unjournaled).
bool WriteJournal(const JournalPlace& journal, int fileHandle, const formats::JournalLayout& layout,
                  std::span<const FileBytes> newBytes);

// Puts the saved bytes of a sound journal of this file back into the file
// open on fileHandle (none when the file is as it was), cuts it to its old
// size, syncs it, and removes the journal. False, with errno set, when the
// journal is not sound or not this file's, or a step failed; the journal
// then stays for the next try.
bool RollBack(const JournalPlace& journal, int fileHandle);

// Removes the journal and syncs its folder: the store it guarded is now
// complete on disk (or, for a damaged one, it is given up).
bool RemoveJournal(const JournalPlace& journal);

// Renames a journal that is not applied to its name set aside (an older one
// set aside there is replaced) and syncs the folder.
bool SetJournalAside(const JournalPlace& journal);

// What a store does with the journal it finds before it begins.
enum class JournalOutcome {
  Nothing,     // none there
  RolledBack,  // the unfinished store is taken back
  Removed,     // damaged, removed unapplied: its store never touched the file
  SetAside,    // not this file's: kept under its name set aside
  Left,        // left as it is, and no store may be made (Foreign, Untrusted, Unreadable)
};

struct JournalSettlement {
  JournalReport Report;
  JournalOutcome Outcome = JournalOutcome::Nothing;
  // False when the step of the outcome failed (errno in Error): the journal
  // is then left as it is, and no store may be made either.
  bool Done = true;
  int Error = 0;
};

// Inspects the journal of the file open (and locked) on fileHandle and acts
// on it as every store does before it begins.
JournalSettlement SettleJournal(const JournalPlace& journal, int fileHandle);

}  // namespace marvek
