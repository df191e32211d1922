// SPDX-License-Identifier: MIT
#include "files/rollback_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/heap.h"
#include "base/os_calls.h"
#include "formats/coding.h"

namespace marvek {
namespace {

using formats::JournalLayout;
using formats::JournalMatch;
using formats::JournalState;
using formats::JournalTrust;

constexpr std::size_t kBufferBytes = 8192;
constexpr int kJournalOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

bool WriteAll(int handle, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t written = OsWrite(handle, bytes, count);
    if (written <= 0) {
      if (written == 0) errno = ENOSPC;
      return false;
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

bool WriteAt(int handle, std::int64_t offset, const std::uint8_t* bytes, std::size_t count) {
  return OsSeek(handle, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset) &&
         WriteAll(handle, bytes, count);
}

bool ReadThrough(void* context, std::int64_t offset, std::uint8_t* bytes, std::size_t count) {
  int handle = *static_cast<int*>(context);
  if (OsSeek(handle, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset)) return false;
  while (count > 0) {
    ssize_t got = OsRead(handle, bytes, count);
    if (got <= 0) {
      if (got == 0) errno = 0;
      return false;
    }
    bytes += got;
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

// What a journal that could not be opened (error) is: none at all, not
// one of ours, or one that cannot be read.
JournalReport ReportOfUnopened(const JournalPlace& journal, int error, const struct stat& fileInfo) {
  JournalReport report;
  report.Error = error;
  if (error == ENOENT) return report;
  // A link at the name (ELOOP) or a socket (ENXIO): no journal of ours.
  if (error == ELOOP || error == ENXIO) {
    report.Finding = JournalFinding::Untrusted;
    report.Trust = JournalTrust::NotRegular;
    return report;
  }
  report.Finding = JournalFinding::Unreadable;
  // One this user may not read may still be told untrusted by what its
  // entry shows.
  struct stat entry {};
  if (OsLstat(journal.Shown(), &entry) == 0) {
    JournalTrust trust = formats::JudgeJournal(S_ISREG(entry.st_mode), entry.st_nlink, entry.st_uid,
                                               entry.st_mode, geteuid(), fileInfo.st_uid);
    if (trust != JournalTrust::Trusted) {
      report.Finding = JournalFinding::Untrusted;
      report.Trust = trust;
    }
  }
  return report;
}

// The journal of the file open on fileHandle, opened and judged; its
// handle in journalHandle when it may be read on (Finding None then).
JournalReport OpenJournal(const JournalPlace& journal, int fileHandle, int& journalHandle,
                          struct stat& fileInfo) {
  JournalReport report;
  journalHandle = -1;
  if (OsFstat(fileHandle, &fileInfo) != 0) {
    report.Finding = JournalFinding::Unreadable;
    report.Error = errno;
    return report;
  }
  int handle = OsOpenAt(journal.Folder(), journal.Name(), kJournalOpenFlags);
  if (handle < 0) return ReportOfUnopened(journal, errno, fileInfo);
  struct stat info {};
  if (OsFstat(handle, &info) != 0) {
    report.Finding = JournalFinding::Unreadable;
    report.Error = errno;
    OsClose(handle);
    return report;
  }
  report.Trust = formats::JudgeJournal(S_ISREG(info.st_mode), info.st_nlink, info.st_uid, info.st_mode,
                                       geteuid(), fileInfo.st_uid);
  if (report.Trust != JournalTrust::Trusted) {
    report.Finding = JournalFinding::Untrusted;
    OsClose(handle);
    return report;
  }
  journalHandle = handle;
  return report;
}

// What the journal's own bytes say of it: None for a sound one.
JournalFinding FindingOfLayout(JournalState state) {
  switch (state) {
    case JournalState::Sound:
      return JournalFinding::None;
    case JournalState::Foreign:
      return JournalFinding::Foreign;
    case JournalState::OtherVersion:
      return JournalFinding::OtherVersion;
    case JournalState::CutShort:
      return JournalFinding::CutShort;
    case JournalState::Inconsistent:
      return JournalFinding::Inconsistent;
    case JournalState::BadChecksum:
      return JournalFinding::BadChecksum;
    case JournalState::ReadFailed:
      break;
  }
  return JournalFinding::Unreadable;
}

// What a sound journal says of the file's bytes now.
void FindingOfMatch(JournalMatch match, JournalReport& report) {
  switch (match) {
    case JournalMatch::OldState:
      report.Untouched = true;
      report.Finding = JournalFinding::Pending;
      break;
    case JournalMatch::Partial:
      report.Finding = JournalFinding::Pending;
      break;
    case JournalMatch::OtherBytes:
      report.Finding = JournalFinding::OtherFile;
      break;
    case JournalMatch::ReadFailed:
      report.Finding = JournalFinding::Unreadable;
      report.Error = errno == 0 ? EIO : errno;
      break;
  }
}

// Reads the journal open on handle and matches it against the file.
JournalReport Judge(int handle, int fileHandle, const struct stat& fileInfo, JournalLayout& layout) {
  JournalReport report;
  struct stat info {};
  if (OsFstat(handle, &info) != 0) {
    report.Finding = JournalFinding::Unreadable;
    report.Error = errno;
    return report;
  }
  int journalHandle = handle;
  int file = fileHandle;
  formats::ByteReader journal = DescriptorReader(journalHandle, info.st_size);
  report.Finding = FindingOfLayout(formats::ReadJournalLayout(journal, layout));
  if (report.Finding == JournalFinding::Unreadable) report.Error = errno == 0 ? EIO : errno;
  if (report.Finding != JournalFinding::None) return report;
  FindingOfMatch(formats::MatchJournaledFile(layout, journal, DescriptorReader(file, fileInfo.st_size)),
                 report);
  return report;
}

// The part of a piece of new bytes that falls inside a region.
std::span<const std::uint8_t> InsideRegion(const FileBytes& piece, const formats::JournalRegion& region) {
  std::int64_t from = piece.Offset > region.Offset ? piece.Offset : region.Offset;
  std::int64_t pieceEnd = piece.Offset + static_cast<std::int64_t>(piece.Bytes.size());
  std::int64_t regionEnd = region.Offset + region.Length;
  std::int64_t to = pieceEnd < regionEnd ? pieceEnd : regionEnd;
  if (to <= from) return {};
  return piece.Bytes.subspan(static_cast<std::size_t>(from - piece.Offset),
                             static_cast<std::size_t>(to - from));
}

// True when the pieces, ascending and not overlapping, lie wholly inside
// the regions and give every new byte of each. A byte past its region would
// be written into the file without the journal knowing it, and no rollback
// could put back what it overwrote: the caller's layout is then wrong, and
// no journal is written.
bool CoverRegions(const JournalLayout& layout, std::span<const FileBytes> newBytes) {
  std::int64_t regionBytes = 0;
  for (int i = 0; i < layout.RegionCount; ++i) regionBytes += layout.Regions[i].Length;
  std::int64_t covered = 0;
  std::int64_t pieceEnd = INT64_MIN;  // of the piece before
  for (const FileBytes& piece : newBytes) {
    auto size = static_cast<std::int64_t>(piece.Bytes.size());
    if (piece.Offset < pieceEnd) return false;
    pieceEnd = piece.Offset + size;
    std::int64_t inside = 0;
    for (int i = 0; i < layout.RegionCount; ++i)
      inside += static_cast<std::int64_t>(InsideRegion(piece, layout.Regions[i]).size());
    if (inside != size) return false;
    covered += size;
  }
  return covered == regionBytes;
}

// Writes a journal in order, its checksum running over what goes out: the
// fields and a part's header are gathered in a buffer, the larger runs of
// bytes go out as they are, so the journal takes the same few writes
// whatever the size of the store, and nothing is copied twice.
class JournalSink {
 public:
  explicit JournalSink(int handle) : handle_(handle) {}
  bool Put(const std::uint8_t* bytes, std::size_t count) {
    crc_ = formats::Crc32(crc_, bytes, count);
    return PutUnchecked(bytes, count);
  }
  bool PutInt64(std::int64_t value) {
    std::uint8_t field[8];
    marvek::PutInt64(field, value);
    return Put(field, sizeof field);
  }
  // The checksum of everything put, behind it, and the rest written.
  bool Seal() {
    std::uint8_t checksum[formats::kJournalChecksumBytes];
    PutUint32(checksum, crc_);
    return PutUnchecked(checksum, sizeof checksum) && Drain();
  }

 private:
  // The most bytes gathered at once: a part's header and any field.
  static constexpr std::size_t kGathered = 64;

  bool PutUnchecked(const std::uint8_t* bytes, std::size_t count) {
    if (count <= kGathered && count <= sizeof buffer_ - used_) {
      std::memcpy(buffer_ + used_, bytes, count);
      used_ += count;
      return true;
    }
    return Drain() && WriteAll(handle_, bytes, count);
  }
  bool Drain() {
    std::size_t count = used_;
    used_ = 0;
    return count == 0 || WriteAll(handle_, buffer_, count);
  }

  int handle_;
  std::uint32_t crc_ = 0;
  std::uint8_t buffer_[512] = {};
  std::size_t used_ = 0;
};

// The new journal's mode and owner, and the old bytes of every region read
// from the file, one read a region, one behind the other into old.
bool PrepareJournal(int handle, int fileHandle, const JournalLayout& layout, std::uint8_t* old) {
  struct stat fileInfo {};
  if (OsFstat(fileHandle, &fileInfo) != 0 || OsChangeMode(handle, 0600) != 0) return false;
  // Written by another user (root) into a user's file: the owner may need
  // to roll it back, and trusts only a journal of the runner or of his own.
  if (fileInfo.st_uid != geteuid()) OsChangeOwner(handle, fileInfo.st_uid, fileInfo.st_gid);
  int file = fileHandle;
  for (int i = 0; i < layout.RegionCount; ++i) {
    const formats::JournalRegion& region = layout.Regions[i];
    if (region.OldLength > 0 &&
        !ReadThrough(&file, region.Offset, old, static_cast<std::size_t>(region.OldLength))) {
      if (errno == 0) errno = EIO;  // the file ended before its own size
      return false;
    }
    old += region.OldLength;
  }
  return true;
}

// The journal, from the old bytes of its regions (one behind the other in
// old) and the new ones, into the new name open on handle, and synced.
bool PutJournal(int handle, const JournalLayout& layout, const std::uint8_t* old,
                std::span<const FileBytes> newBytes) {
  JournalSink sink(handle);
  bool put = sink.Put(reinterpret_cast<const std::uint8_t*>(formats::kJournalSignature),
                      sizeof formats::kJournalSignature) &&
             sink.PutInt64(layout.OldSize) && sink.PutInt64(layout.NewSize);
  std::uint8_t count[4];
  PutUint32(count, static_cast<std::uint32_t>(layout.RegionCount));
  put = put && sink.Put(count, sizeof count);
  for (int i = 0; put && i < layout.RegionCount; ++i) {
    const formats::JournalRegion& region = layout.Regions[i];
    put = sink.PutInt64(region.Offset) && sink.PutInt64(region.Length) && sink.PutInt64(region.OldLength) &&
          sink.Put(old, static_cast<std::size_t>(region.OldLength));
    old += region.OldLength;
    for (const FileBytes& piece : newBytes) {
      std::span<const std::uint8_t> inside = InsideRegion(piece, region);
      if (put && !inside.empty()) put = sink.Put(inside.data(), inside.size());
    }
  }
  return put && sink.Seal() && OsSync(handle) == 0;
}

// Writes the old bytes of every region of the journal open on handle back
// into the file open on fileHandle.
bool PutBackOldBytes(int handle, int fileHandle, const JournalLayout& layout) {
  std::uint8_t buffer[kBufferBytes];
  int reading = handle;
  formats::ByteReader reader = DescriptorReader(reading, 0);
  for (int i = 0; i < layout.RegionCount; ++i) {
    const formats::JournalRegion& region = layout.Regions[i];
    for (std::int64_t done = 0; done < region.OldLength;) {
      std::int64_t left = region.OldLength - done;
      std::size_t n =
          left < static_cast<std::int64_t>(sizeof buffer) ? static_cast<std::size_t>(left) : sizeof buffer;
      if (!reader.At(region.OldAt + done, buffer, n) || !WriteAt(fileHandle, region.Offset + done, buffer, n))
        return false;
      done += static_cast<std::int64_t>(n);
    }
  }
  return true;
}

void ShowBeside(const char* path, const char* name, char (&shown)[kReplacementPathBytes]) {
  // Shown as the resource file's path with its last part replaced.
  const char* slash = std::strrchr(path, '/');
  std::size_t folder = slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
  std::size_t nameLength = std::strlen(name);
  if (folder + nameLength >= sizeof shown) folder = 0;
  std::memcpy(shown, path, folder);
  std::memcpy(shown + folder, name, nameLength + 1);
}

}  // namespace

formats::ByteReader DescriptorReader(int& handle, std::int64_t size) {
  formats::ByteReader reader;
  reader.Read = ReadThrough;
  reader.Context = &handle;
  reader.Size = size;
  return reader;
}

bool JournalPlace::Place(const char* resourcePath) {
  if (!file_.Place(resourcePath)) return false;
  return MakeNames();
}

bool JournalPlace::PlaceAt(const FolderEntry& entry) {
  if (!file_.PlaceAs(entry)) return false;
  return MakeNames();
}

// The journal's names beside the file placed; false where the folder can
// be searched but not read (nor synced).
bool JournalPlace::MakeNames() {
  if (!file_.FolderReadable()) {
    errno = file_.FolderError();
    return false;
  }
  formats::JournalName(file_.Name(), name_);
  formats::OrphanedJournalName(name_, aside_);
  ShowBeside(file_.Path(), name_, shown_);
  ShowBeside(file_.Path(), aside_, asideShown_);
  return true;
}

JournalFinding InspectJournal(const JournalPlace& journal, int fileHandle, JournalReport* report) {
  int handle = -1;
  struct stat fileInfo {};
  JournalReport found = OpenJournal(journal, fileHandle, handle, fileInfo);
  if (handle >= 0) {
    JournalLayout layout;
    found = Judge(handle, fileHandle, fileInfo, layout);
    OsClose(handle);
  }
  if (report != nullptr) *report = found;
  errno = found.Error;
  return found.Finding;
}

int OpenPendingJournal(const JournalPlace& journal, int fileHandle, JournalLayout& layout,
                       JournalReport& report) {
  int handle = -1;
  struct stat fileInfo {};
  report = OpenJournal(journal, fileHandle, handle, fileInfo);
  if (handle < 0) return -1;
  report = Judge(handle, fileHandle, fileInfo, layout);
  if (report.Finding == JournalFinding::Pending && !report.Untouched) return handle;
  OsClose(handle);
  return -1;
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
      return "made for other bytes than the resource file holds (it was replaced or changed since)";
    case JournalFinding::OtherVersion:
      return "written by another version of marvek, which this one cannot check";
    case JournalFinding::Untrusted:
      return "not to be trusted";
    case JournalFinding::Unreadable:
      return "unreadable";
  }
  return "unreadable";
}

const char* DescribeTrust(JournalTrust trust) {
  switch (trust) {
    case JournalTrust::Trusted:
      return "trusted";
    case JournalTrust::NotRegular:
      return "no regular file (a symbolic link, FIFO, socket, device or folder)";
    case JournalTrust::MoreLinks:
      return "a file of more than one name (a hard link)";
    case JournalTrust::OtherOwner:
      return "owned by neither the user running marvek nor the resource file's owner";
    case JournalTrust::OthersMayWrite:
      return "writable by other users";
  }
  return "not to be trusted";
}

bool WriteJournal(const JournalPlace& journal, int fileHandle, const JournalLayout& given,
                  std::span<const FileBytes> newBytes) {
  JournalLayout layout = given;
  std::int64_t size = 0;
  // A store that would write other bytes than it was laid out for would
  // leave a journal that does not know its file.
  if (!formats::PlaceJournalRegions(layout, size) || !CoverRegions(layout, newBytes)) {
    errno = EINVAL;
    return false;
  }
  std::int64_t oldBytes = 0;
  for (int i = 0; i < layout.RegionCount; ++i) oldBytes += layout.Regions[i].OldLength;
  auto oldSize = static_cast<std::size_t>(oldBytes);
  auto* old = static_cast<std::uint8_t*>(Allocate(oldSize == 0 ? 1 : oldSize));
  // Made anew, never over a file of the name: under the lock any journal
  // of this file has been settled, so one there now is not ours.
  int handle =
      OsOpenAt(journal.Folder(), journal.Name(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool written = handle >= 0 && PrepareJournal(handle, fileHandle, layout, old) &&
                 PutJournal(handle, layout, old, newBytes);
  Release(old, oldSize == 0 ? 1 : oldSize);
  if (handle < 0) return false;
  int saved = errno;
  if (OsClose(handle) != 0 && written) {
    written = false;
    saved = errno;
  }
  if (written && !SyncFolder(journal.Folder())) {
    written = false;
    saved = errno;
  }
  if (!written) {
    OsUnlinkAt(journal.Folder(), journal.Name());
    errno = saved;
  }
  return written;
}

bool RollBack(const JournalPlace& journal, int fileHandle) {
  int handle = -1;
  struct stat fileInfo {};
  JournalReport report = OpenJournal(journal, fileHandle, handle, fileInfo);
  if (handle < 0) {
    errno = report.Finding == JournalFinding::None ? ENOENT : report.Error != 0 ? report.Error : EPERM;
    return false;
  }
  JournalLayout layout;
  report = Judge(handle, fileHandle, fileInfo, layout);
  bool restored = report.Finding == JournalFinding::Pending;
  int saved = restored ? 0 : report.Error != 0 ? report.Error : EINVAL;
  // A store that never touched the file leaves nothing to put back: no
  // write is needed (under a file-size limit one might fail).
  if (restored && !report.Untouched) {
    restored = PutBackOldBytes(handle, fileHandle, layout) &&
               OsTruncate(fileHandle, static_cast<off_t>(layout.OldSize)) == 0 && OsSync(fileHandle) == 0;
    if (!restored) saved = errno == 0 ? EIO : errno;
    // A put-back that failed where the store's own writes failed too (a
    // file-size limit below the file's end) may still leave the file as
    // it was: then the journal has nothing left to give back.
    struct stat now {};
    if (!restored && saved == EFBIG && OsFstat(fileHandle, &now) == 0) {
      JournalLayout again;
      JournalReport after = Judge(handle, fileHandle, now, again);
      restored = after.Finding == JournalFinding::Pending && after.Untouched && OsSync(fileHandle) == 0;
    }
  }
  OsClose(handle);
  if (!restored) {
    errno = saved;
    return false;
  }
  return RemoveJournal(journal);
}

bool RemoveJournal(const JournalPlace& journal) {
  if (OsUnlinkAt(journal.Folder(), journal.Name()) != 0 && errno != ENOENT) return false;
  return SyncFolder(journal.Folder());
}

bool SetJournalAside(const JournalPlace& journal) {
  if (OsRenameAt(journal.Folder(), journal.Name(), journal.AsideName()) != 0) return false;
  return SyncFolder(journal.Folder());
}

JournalSettlement SettleJournal(const JournalPlace& journal, int fileHandle) {
  JournalSettlement settled;
  JournalFinding found = InspectJournal(journal, fileHandle, &settled.Report);
  bool done = true;
  switch (found) {
    case JournalFinding::None:
      return settled;
    case JournalFinding::Pending:
      settled.Outcome = JournalOutcome::RolledBack;
      done = RollBack(journal, fileHandle);
      break;
    case JournalFinding::CutShort:
    case JournalFinding::Inconsistent:
    case JournalFinding::BadChecksum:
      // Written whole and synced before the file is touched: a damaged one
      // guarded a store that never began.
      settled.Outcome = JournalOutcome::Removed;
      done = RemoveJournal(journal);
      break;
    case JournalFinding::OtherFile:
    case JournalFinding::OtherVersion:
      settled.Outcome = JournalOutcome::SetAside;
      done = SetJournalAside(journal);
      break;
    case JournalFinding::Foreign:
    case JournalFinding::Untrusted:
    case JournalFinding::Unreadable:
      settled.Outcome = JournalOutcome::Left;
      settled.Error = settled.Report.Error;
      return settled;
  }
  if (!done) {
    settled.Done = false;
    settled.Error = errno == 0 ? EIO : errno;
  }
  return settled;
}

}  // namespace marvek
