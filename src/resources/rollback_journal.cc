/*
 * Lays the journal down with WriteJournal and reads the same layout back with Walk, so a change to
 * one needs the matching change in the other. InspectJournal walks without a target, while
 * RollBack walks once to check and once more to restore, then ends in RemoveJournal. A running CRC
 * passes through Copy in both directions. The calls reach the journal through the folder and name
 * that JournalPlace::Place sets, so Place comes first. WriteJournal and RollBack move the position
 * of the file descriptor they are given.
 */
#include "resources/rollback_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/byte_order.h"
#include "base/os_calls.h"

namespace marvek {
namespace {

// The last byte is the format version and is compared with the rest, so a journal of another
// version counts as Foreign, not as damaged.
constexpr char kSignature[8] = {'M', 'V', 'K', 'J', 'R', 'N', 'L', 1};
// 8 bytes of signature, 8 of old size, 8 of device, 8 of inode and 4 of range count.
constexpr std::size_t kHeadBytes = 36;
constexpr std::size_t kRangeHeadBytes = 16;
constexpr std::size_t kChecksumBytes = 4;
constexpr std::size_t kBufferBytes = 8192;
constexpr char kJournalSuffix[] = "-journal";

// Entry n is the remainder of the single byte n after eight shifts, low bit first, so Crc can take
// a whole byte per step. The table is built at compile time.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

// A running CRC-32: start with 0, feed pieces, the result is the checksum.
std::uint32_t Crc(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
  // The inversion at the end of one call is undone by the one at the start of the next, so feeding
  // a and then b gives the same value as feeding both at once.
  crc = ~crc;
  for (std::size_t i = 0; i < count; ++i) crc = kCrcTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Goes through the unsigned type, so negative values shift cleanly. 300 is stored as 2C 01 and six
// zero bytes.
void PutInt64(std::uint8_t* at, std::int64_t value) {
  auto bits = static_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}
// A set top bit comes back as a negative number, which Walk then rejects for sizes, offsets and
// lengths.
std::int64_t GetInt64(const std::uint8_t* at) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(at[i]) << (8 * i);
  return static_cast<std::int64_t>(bits);
}

bool WriteAll(int handle, const std::uint8_t* bytes, std::size_t count) {
  // A write may take only part of the bytes; the loop goes on with the rest.
  while (count > 0) {
    ssize_t written = OsWrite(handle, bytes, count);
    if (written <= 0) {
      // A write of nothing sets no errno, so one is given here; going round again could loop
      // forever.
      if (written == 0) errno = ENOSPC;
      return false;
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

// Reads exactly count bytes; false at the end of the file (errno 0) or on
// an error.
bool ReadAll(int handle, std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t got = OsRead(handle, bytes, count);
    if (got <= 0) {
      // Zero errno is how callers tell a journal that ends early from one that cannot be read.
      if (got == 0) errno = 0;
      return false;
    }
    bytes += got;
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

// Copies count bytes from one descriptor's position to another's, adding
// what passes to crc.
bool Copy(int from, int to, std::int64_t count, std::uint32_t& crc) {
  // A negative descriptor in to only feeds the checksum. 20000 bytes pass as pieces of 8192, 8192
  // and 3616.
  std::uint8_t buffer[kBufferBytes];
  while (count > 0) {
    std::size_t piece =
        count < static_cast<std::int64_t>(sizeof buffer) ? static_cast<std::size_t>(count) : sizeof buffer;
    if (!ReadAll(from, buffer, piece)) return false;
    crc = Crc(crc, buffer, piece);
    if (to >= 0 && !WriteAll(to, buffer, piece)) return false;
    count -= static_cast<std::int64_t>(piece);
  }
  return true;
}

// Goes through the journal open on handle once: checks it, and when target
// is a descriptor, writes every range back into it on the way. A range is
// only written once its place is known to be sound, but the checksum is
// known only at the end, so a rollback checks first in a pass of its own.
JournalFinding Walk(int handle, int file, int target, std::int64_t& oldSize) {
  struct stat info {};
  // The rewind lets RollBack walk the same handle a second time.
  if (OsFstat(handle, &info) != 0 || OsSeek(handle, 0, SEEK_SET) != 0) return JournalFinding::Unreadable;
  if (!S_ISREG(info.st_mode)) return JournalFinding::Foreign;
  std::int64_t journalSize = info.st_size;
  // A file that does not begin as a journal begins is somebody else's; one
  // that stops inside the signature is a journal cut short.
  std::uint8_t head[kHeadBytes];
  std::size_t known = journalSize < static_cast<std::int64_t>(sizeof kSignature)
                          ? static_cast<std::size_t>(journalSize)
                          : sizeof kSignature;
  if (!ReadAll(handle, head, known))
    return errno == 0 ? JournalFinding::CutShort : JournalFinding::Unreadable;
  // Only the bytes that exist are compared: a file holding just "MVK" passes here and is CutShort
  // on the next line, as is an empty one, while "abc" is Foreign.
  if (std::memcmp(head, kSignature, known) != 0) return JournalFinding::Foreign;
  if (known < sizeof kSignature) return JournalFinding::CutShort;
  if (!ReadAll(handle, head + known, sizeof head - known)) {
    return errno == 0 ? JournalFinding::CutShort : JournalFinding::Unreadable;
  }
  oldSize = GetInt64(head + 8);
  std::uint32_t count = GetUint32(head + 32);
  if (oldSize < 0) return JournalFinding::Inconsistent;
  std::uint32_t crc = Crc(0, head, sizeof head);
  // A different device or inode is only remembered here. It is reported after the checksum has
  // matched, so damage takes precedence over OtherFile.
  struct stat fileInfo {};
  bool otherFile =
      OsFstat(file, &fileInfo) == 0 && (GetInt64(head + 16) != static_cast<std::int64_t>(fileInfo.st_dev) ||
                                        GetInt64(head + 24) != static_cast<std::int64_t>(fileInfo.st_ino));
  std::int64_t at = kHeadBytes;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t range[kRangeHeadBytes];
    if (!ReadAll(handle, range, sizeof range))
      return errno == 0 ? JournalFinding::CutShort : JournalFinding::Unreadable;
    crc = Crc(crc, range, sizeof range);
    std::int64_t offset = GetInt64(range);
    std::int64_t length = GetInt64(range + 8);
    // Written as a subtraction because offset + length could overflow. With an old size of 1000, a
    // length of 100 is accepted at offset 900 and refused at 901.
    if (offset < 0 || length < 0 || length > oldSize || offset > oldSize - length)
      return JournalFinding::Inconsistent;
    at += static_cast<std::int64_t>(kRangeHeadBytes);
    // Checked before the copy, so a length that runs past the journal's end writes nothing of its
    // range to the target.
    if (length > journalSize - at) return JournalFinding::CutShort;
    if (target >= 0 && OsSeek(target, static_cast<off_t>(offset), SEEK_SET) < 0)
      return JournalFinding::Unreadable;
    if (!Copy(handle, target, length, crc))
      return errno == 0 ? JournalFinding::CutShort : JournalFinding::Unreadable;
    at += length;
  }
  std::uint8_t stored[kChecksumBytes];
  if (!ReadAll(handle, stored, sizeof stored))
    return errno == 0 ? JournalFinding::CutShort : JournalFinding::Unreadable;
  // Bytes behind the checksum also make the journal inconsistent. The smallest one that passes has
  // no ranges and 40 bytes: 36 of head and 4 of checksum.
  if (at + static_cast<std::int64_t>(kChecksumBytes) != journalSize) return JournalFinding::Inconsistent;
  if (GetUint32(stored) != crc) return JournalFinding::BadChecksum;
  return otherFile ? JournalFinding::OtherFile : JournalFinding::Pending;
}

}  // namespace

bool JournalPlace::Place(const char* resourcePath) {
  if (!file_.Place(resourcePath)) return false;
  std::size_t length = std::strlen(file_.Name());
  // The size of the suffix counts its terminating zero, so the copy below ends the string too:
  // "out.res" needs 7 + 9 = 16 bytes.
  if (length + sizeof kJournalSuffix <= sizeof name_) {
    std::memcpy(name_, file_.Name(), length);
    std::memcpy(name_ + length, kJournalSuffix, sizeof kJournalSuffix);
  } else {
    // FNV-1a: a short, stable name for a name too long to lengthen.
    std::uint64_t hash = 14695981039346656037ull;
    // The hash depends on the name alone, so a later run arrives at the same journal name.
    for (std::size_t i = 0; i < length; ++i) {
      hash = (hash ^ static_cast<unsigned char>(file_.Name()[i])) * 1099511628211ull;
    }
    std::snprintf(name_, sizeof name_, ".mvkj-%016llx", static_cast<unsigned long long>(hash));
  }
  // Shown as the resource file's path with its last part replaced.
  const char* path = file_.Path();
  // The folder part keeps its slash: "a/b.res" gives 2 characters of folder and is shown as
  // "a/b.res-journal". Where both do not fit, the bare name is shown.
  const char* slash = std::strrchr(path, '/');
  std::size_t folder = slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
  std::size_t nameLength = std::strlen(name_);
  if (folder + nameLength >= sizeof shown_) folder = 0;
  std::memcpy(shown_, path, folder);
  std::memcpy(shown_ + folder, name_, nameLength + 1);
  return true;
}

JournalFinding InspectJournal(const JournalPlace& journal, int fileHandle) {
  // O_NONBLOCK keeps the open from waiting for a writer when the name belongs to a FIFO, which
  // Walk then reports as Foreign.
  int handle = OsOpenAt(journal.Folder(), journal.Name(), O_RDONLY | O_NONBLOCK);
  if (handle < 0) return errno == ENOENT ? JournalFinding::None : JournalFinding::Unreadable;
  std::int64_t oldSize = 0;
  JournalFinding finding = Walk(handle, fileHandle, -1, oldSize);
  // The close may change errno, which belongs to the finding.
  int saved = errno;
  OsClose(handle);
  errno = saved;
  return finding;
}

const char* DescribeFinding(JournalFinding finding) {
  switch (finding) {
    case JournalFinding::None:
      return "not there";
    case JournalFinding::Pending:
      return "sound";
    case JournalFinding::CutShort:
      return "cut short";
    case JournalFinding::Inconsistent:
      return "not a journal of this kind or inconsistent";
    case JournalFinding::BadChecksum:
      return "damaged (its checksum does not match)";
    case JournalFinding::Foreign:
      return "a file that is no rollback journal";
    case JournalFinding::OtherFile:
      return "made for another file of that name (one put in its place since)";
    case JournalFinding::Unreadable:
      return "unreadable";
  }
  // Reached only for a value outside the enumeration.
  return "unreadable";
}

bool WriteJournal(const JournalPlace& journal, int fileHandle, std::int64_t oldSize,
                  const JournalRange* ranges, int rangeCount) {
  // Made anew, never over a file of the name: under the lock any journal
  // of this file has been settled, so one there now is not ours.
  int handle = OsOpenAt(journal.Folder(), journal.Name(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (handle < 0) return false;
  // Whoever may change the file may need to roll it back.
  struct stat info {};
  // Set after the open, since the umask limits the mode given there. Execute bits are left out: a
  // file of mode 0755 gets a journal of mode 0644.
  if (OsFstat(fileHandle, &info) == 0) OsChangeMode(handle, info.st_mode & 0666);
  std::uint8_t head[kHeadBytes];
  std::memcpy(head, kSignature, sizeof kSignature);
  PutInt64(head + 8, oldSize);
  struct stat fileInfo {};
  OsFstat(fileHandle, &fileInfo);
  PutInt64(head + 16, static_cast<std::int64_t>(fileInfo.st_dev));
  PutInt64(head + 24, static_cast<std::int64_t>(fileInfo.st_ino));
  PutUint32(head + 32, static_cast<std::uint32_t>(rangeCount));
  std::uint32_t crc = Crc(0, head, sizeof head);
  bool written = WriteAll(handle, head, sizeof head);
  // Stops at the first failure, and the steps below are skipped through written, so errno still
  // tells of that failure.
  for (int i = 0; written && i < rangeCount; ++i) {
    std::uint8_t range[kRangeHeadBytes];
    PutInt64(range, ranges[i].Offset);
    PutInt64(range + 8, ranges[i].Length);
    crc = Crc(crc, range, sizeof range);
    written = WriteAll(handle, range, sizeof range) &&
              OsSeek(fileHandle, static_cast<off_t>(ranges[i].Offset), SEEK_SET) >= 0;
    // Reads from the position the seek above set, and adds the bytes to the same checksum as the
    // range head.
    if (written && !Copy(fileHandle, handle, ranges[i].Length, crc)) {
      if (errno == 0) errno = EIO;  // the file ended before its own size
      written = false;
    }
  }
  std::uint8_t checksum[kChecksumBytes];
  PutUint32(checksum, crc);
  written = written && WriteAll(handle, checksum, sizeof checksum) && OsSync(handle) == 0;
  int saved = errno;
  // A failed close counts as a failed write, but its errno is kept only when nothing failed
  // earlier.
  if (OsClose(handle) != 0 && written) {
    written = false;
    saved = errno;
  }
  if (written && !SyncFolder(journal.Folder())) {
    written = false;
    saved = errno;
  }
  if (!written) {
    // A partial journal left here would make the next exclusive create of the name fail.
    OsUnlinkAt(journal.Folder(), journal.Name());
    errno = saved;
  }
  return written;
}

bool RollBack(const JournalPlace& journal, int fileHandle) {
  int handle = OsOpenAt(journal.Folder(), journal.Name(), O_RDONLY | O_NONBLOCK);
  if (handle < 0) return false;
  std::int64_t oldSize = 0;
  bool sound = Walk(handle, fileHandle, -1, oldSize) == JournalFinding::Pending;
  // The order matters: bytes back, size cut, file synced, and only then the journal removed. A run
  // that dies in between leaves the journal, and replaying it writes the same bytes to the same
  // places again.
  bool restored = sound && Walk(handle, fileHandle, fileHandle, oldSize) == JournalFinding::Pending &&
                  OsTruncate(fileHandle, static_cast<off_t>(oldSize)) == 0 && OsSync(fileHandle) == 0;
  // An unsound journal may leave no useful errno, so EINVAL stands for it.
  int saved = sound ? errno : EINVAL;
  OsClose(handle);
  if (!restored) {
    errno = saved;
    return false;
  }
  return RemoveJournal(journal);
}

bool RemoveJournal(const JournalPlace& journal) {
  // A journal already gone counts as removed, and the folder is still synced.
  if (OsUnlinkAt(journal.Folder(), journal.Name()) != 0 && errno != ENOENT) return false;
  return SyncFolder(journal.Folder());
}

}  // namespace marvek
