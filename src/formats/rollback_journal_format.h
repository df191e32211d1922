// SPDX-License-Identifier: MIT
// The rollback journal of a resource file: what a store is about to
// overwrite and what it will write, kept in a file beside the resource
// file from before the store touches it until the store is on disk. A
// journal found later means a store that did not finish; the file as its
// rollback leaves it is the saved bytes laid over the file's, cut at the old
// size. The writer, the stores that roll back and every reader (the reading
// library, marvek-dump) know the journal and that rule from here alone.
//
// Its name: the resource file's name with "-journal" added, or, where that
// would be longer than a name may be, ".mvkj-" and 16 hex digits of a hash
// of the name. A journal set aside unapplied gets ".orphaned" behind that.
//
// Layout (little-endian):
//   offset 0   8  signature "MVKJRNL" and the format version byte 2
//   offset 8   8  OldSize: the size of the file before the store, signed
//   offset 16  8  NewSize: its size once the store is complete, signed
//   offset 24  4  RegionCount (1 or 2), unsigned
//   then RegionCount regions, in ascending order, not overlapping, each:
//              8  Offset in the file, signed
//              8  Length: the bytes the store writes there, signed
//              8  OldLength: those of them inside the old size, signed
//              OldLength bytes: what the file held there
//              Length bytes: what the store writes there
//   last       4  CRC-32 (the polynomial of zlib and PNG) of every byte
//                 before it
// The regions cover every byte the store writes, and every byte from the
// old size to the new one. A journal that is cut short, whose fields do not
// fit together or whose checksum does not match is damaged and never
// applied: it is only ever damaged when a run died while writing it, before
// the file was touched (or when something else changed it).
//
// The journal knows its file by content, never by device or inode: it is
// applied only to a file whose bytes are the old state or a partial
// application of its store (every byte of a region either the old or the
// new one, a byte past the old size also missing or zero, and no byte past
// the new size). Any other file under the name was put there or changed
// since, and the saved bytes belong to another.
//
// A journal is trusted only as a regular file of one link, owned by the
// runner or by the resource file's owner, that nobody else may write.
#pragma once

#include <cstddef>
#include <cstdint>

namespace marvek::formats {

constexpr char kJournalSignature[8] = {'M', 'V', 'K', 'J', 'R', 'N', 'L', 2};
// The signature without its version byte: a journal of this system.
constexpr std::size_t kJournalKindBytes = 7;
constexpr std::size_t kJournalSignatureBytes = 8;
constexpr std::size_t kJournalHeadBytes = 28;
constexpr int kJournalOldSizeOffset = 8;
constexpr int kJournalNewSizeOffset = 16;
constexpr int kJournalRegionCountOffset = 24;
constexpr std::size_t kJournalRegionHeadBytes = 24;
// The fields of a region's head.
constexpr int kRegionOffsetOffset = 0;
constexpr int kRegionLengthOffset = 8;
constexpr int kRegionOldLengthOffset = 16;
constexpr std::size_t kJournalChecksumBytes = 4;
constexpr int kMostJournalRegions = 2;

constexpr char kJournalSuffix[] = "-journal";
constexpr char kOrphanedJournalSuffix[] = ".orphaned";
// The longest name a folder entry takes, with its NUL.
constexpr std::size_t kJournalNameBytes = 256;

// A running CRC-32: start with 0, feed pieces, the result is the checksum.
std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count);

// The journal's name for a resource file of fileName (one folder entry, no
// slash), into out.
void JournalName(const char* fileName, char (&out)[kJournalNameBytes]);
// The name a journal set aside gets.
void OrphanedJournalName(const char* journalName, char (&out)[kJournalNameBytes]);

// Reads exactly count bytes at offset; false when it cannot (an error, or
// the end comes first). Size is what the bytes' owner holds.
struct ByteReader {
  bool (*Read)(void* context, std::int64_t offset, std::uint8_t* bytes, std::size_t count) = nullptr;
  void* Context = nullptr;
  std::int64_t Size = 0;

  bool At(std::int64_t offset, std::uint8_t* bytes, std::size_t count) const {
    return Read(Context, offset, bytes, count);
  }
};

struct JournalRegion {
  std::int64_t Offset = 0;
  std::int64_t Length = 0;
  std::int64_t OldLength = 0;
  std::int64_t OldAt = 0;  // where its old bytes stand in the journal
  std::int64_t NewAt = 0;  // and its new bytes
};

struct JournalLayout {
  std::int64_t OldSize = 0;
  std::int64_t NewSize = 0;
  int RegionCount = 0;
  JournalRegion Regions[kMostJournalRegions];
};

// Lays the regions out in the journal behind its head (their OldAt and
// NewAt) and answers the journal's whole size, checksum included; false
// when they do not fit together as a journal's must.
bool PlaceJournalRegions(JournalLayout& layout, std::int64_t& journalSize);

enum class JournalState {
  Sound,
  Foreign,       // it does not begin as a journal begins: not one of ours
  OtherVersion,  // a journal of another format version
  CutShort,      // damaged: it ends before its last field
  Inconsistent,  // damaged: sizes or regions that cannot be
  BadChecksum,   // damaged: the bytes do not match their checksum
  ReadFailed,
};

// Reads and checks the journal's head, regions and checksum.
JournalState ReadJournalLayout(const ByteReader& journal, JournalLayout& layout);

enum class JournalMatch {
  OldState,    // the file is exactly as before the store: nothing to put back
  Partial,     // the store touched it, or finished writing
  OtherBytes,  // neither: the journal is not this file's
  ReadFailed,
};

// What the file is to a sound journal.
JournalMatch MatchJournaledFile(const JournalLayout& layout, const ByteReader& journal,
                                const ByteReader& file);

// Reads count bytes at offset of the file as the rollback leaves it; the
// range lies inside OldSize, which the file (matched) holds at least.
bool ReadRolledBack(const JournalLayout& layout, const ByteReader& journal, const ByteReader& file,
                    std::int64_t offset, std::uint8_t* bytes, std::size_t count);

enum class JournalTrust {
  Trusted,
  NotRegular,      // a link, FIFO, device, folder...
  MoreLinks,       // another name leads to it too
  OtherOwner,      // neither the runner's nor the resource file's owner's
  OthersMayWrite,  // its group or others may write it
};

// The rule for a journal as the open file tells it (the open never follows
// a link; a link met there counts as no regular file).
JournalTrust JudgeJournal(bool regular, std::uint64_t links, std::uint32_t owner, std::uint32_t mode,
                          std::uint32_t runner, std::uint32_t fileOwner);

}  // namespace marvek::formats
