// SPDX-License-Identifier: MIT
#include "reader/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/object_record.h"
#include "formats/resource_part.h"
#include "platform/file_calls.h"
#include "platform/host_sizes.h"
#include "platform/link_rule_walk.h"
#include "platform/regular_file.h"
#include "reader/fault.h"

namespace marvek::reader {
namespace {

// OpenPath comes here when the open failed, TakeRegular when it succeeded, so both give the same
// code and words.
marvek_code RefuseKind(marvek_error* err, const char* shown, const char* kind) {
  return Fail(err, MARVEK_E_NOT_FILE, -1, "cannot open %s: it is %s, not a file", shown, kind);
}

// Opens path with flags as the writers reach their files, whatever the
// host's protected_symlinks: under the link rule (platform/link_rule_walk.h).
// -1 with EACCES and refused set for a link not followed. The folder the
// file was found in (where its journal lies) is handed to the caller with
// the file's name there, open for look-ups (O_PATH); -1 and an empty name
// when the path named no file in a folder.
int OpenUnderLinkRule(const char* path, int flags, bool& refused, int& holder,
                      char (&found)[kEntryNameBytes]) {
  platform::LinkRuleWalk walk;
  walk.End = platform::WalkEnd::Open;
  walk.OpenFlags = flags;
  bool reached = platform::WalkUnderLinkRule(path, walk);
  refused = walk.LinkRefused;
  // No call is made between the walk and the return, because OpenPath reads the walk's errno
  // afterwards.
  if (!reached) {
    holder = -1;
    found[0] = '\0';
    return -1;
  }
  holder = walk.Folder;
  std::memcpy(found, walk.Name, sizeof found);
  return walk.Fd;
}

}  // namespace

// fd_ is closed only when OpenPath opened it; one given to OpenDescriptor stays the caller's.
// pendingFolder_ is still open here only if RefreshSize has not closed it.
ByteSource::~ByteSource() {
  std::free(tail_);
  if (ownsFd_) platform::Close(fd_);
  if (pendingFolder_ >= 0) platform::Close(pendingFolder_);
}

marvek_code ByteSource::OpenPath(const char* path, marvek_error* err) {
  // Non-blocking, so that a FIFO opens at once (to be refused) instead of
  // waiting for a writer; no terminal becomes the caller's by being opened.
  bool refused = false;
  int folder = -1;
  int fd = OpenUnderLinkRule(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, refused, folder, pendingName_);
  // Tested before the general case: an ordinary EACCES, such as a file without read permission,
  // leaves refused false and is told by strerror below.
  if (fd < 0 && refused) {
    return FailIo(err, EACCES, -1,
                  "cannot open %s: a symbolic link on the way lies in a folder that others may write and "
                  "belongs neither to you nor to the folder's owner: it is not followed",
                  path);
  }
  if (fd < 0) {
    // Saved before Stat, which may overwrite errno. The second look at the path only chooses the
    // words of the error; nothing is opened from it.
    int reason = errno;
    // A socket cannot be opened at all: told by what it is, not by ENXIO.
    struct stat info {};
    const char* kind = platform::Stat(path, &info) == 0 ? platform::NonFileKind(info.st_mode) : nullptr;
    if (kind != nullptr) return RefuseKind(err, path, kind);
    return FailIo(err, reason, -1, "cannot open %s: %s", path, std::strerror(reason));
  }
  marvek_code code = TakeRegular(fd, path, err);
  // TakeRegular sets fd_ only on success, so after a refusal the descriptor is closed here and the
  // destructor does not close it again. folder is -1 when the path ended in a slash.
  if (code != MARVEK_OK) {
    platform::Close(fd);
    if (folder >= 0) platform::Close(folder);
    return code;
  }
  ownsFd_ = true;
  pendingFolder_ = folder;
  return Succeed(err);
}

marvek_code ByteSource::OpenDescriptor(int fd, marvek_error* err) {
  // With a 32-bit int the longest text is 11 characters of words and 11 of number (-2147483648),
  // 23 bytes with the NUL.
  char shown[32];
  std::snprintf(shown, sizeof shown, "descriptor %d", fd);
  marvek_code code = TakeRegular(fd, shown, err);
  if (code != MARVEK_OK) return code;
  ownsFd_ = false;
  return Succeed(err);
}

marvek_code ByteSource::TakeRegular(int fd, const char* shown, marvek_error* err) {
  struct stat info {};
  if (platform::Fstat(fd, &info) != 0) {
    int reason = errno;
    return FailIo(err, reason, -1, "cannot read %s: %s", shown, std::strerror(reason));
  }
  if (const char* kind = platform::NonFileKind(info.st_mode)) return RefuseKind(err, shown, kind);
  fd_ = fd;
  size_ = info.st_size;
  return MARVEK_OK;
}

// The size from TakeRegular may be out of date by the time the lock is held, so it is taken again
// here, before reads are bounded by it.
marvek_code ByteSource::RefreshSize(const char* shown, marvek_error* err) {
  if (platform::Fstat(fd_, &status_) != 0) {
    int reason = errno;
    return FailIo(err, reason, -1, "cannot read %s: %s", shown, std::strerror(reason));
  }
  size_ = status_.st_size;
  // Under the lock: a journal of a store that did not finish beside it.
  if (pendingFolder_ >= 0) {
    PendingStore::Found found = pending_.Find(pendingFolder_, pendingName_, fd_, size_);
    platform::Close(pendingFolder_);
    // Cleared so that the destructor does not close the same number again, which might by then
    // belong to another open file.
    pendingFolder_ = -1;
    if (found == PendingStore::Found::Failed) {
      int reason = errno;
      return FailIo(err, reason, -1, "cannot read %s: its rollback journal cannot be read: %s", shown,
                    std::strerror(reason));
    }
    // From here size_ is the length of the data as pending_ gives it, not that of the file on
    // disk; ReadFile goes through pending_ to match.
    if (found == PendingStore::Found::Pending) size_ = pending_.Size();
  }
  if (platform::SizeUnknownBeforeRead(fd_, size_)) {
    return Fail(err, MARVEK_E_NOT_FILE, -1,
                "cannot open %s: its size is not known before it is read (a file of /proc or /sys?), "
                "not a file of bytes at fixed offsets",
                shown);
  }
  return MARVEK_OK;
}

// The bytes are not copied: data must outlive this source and each pointer View hands out. ReadAt
// takes this route when there is no caller's reader and fd_ is negative.
void ByteSource::OpenMemory(const std::uint8_t* data, std::size_t size, bool recordsInPlace) {
  memory_ = data;
  recordsInPlace_ = recordsInPlace;
  size_ = static_cast<std::int64_t>(size);
}

void ByteSource::OpenReader(const formats::ByteReader& reader) {
  callerReader_ = reader;
  size_ = reader.Size;
}

marvek_code ByteSource::ReadThroughCaller(std::int64_t offset, std::uint8_t* at, std::size_t count,
                                          marvek_error* err) {
  // A reader may fail without setting errno; cleared first, it cannot pass off an older error as
  // the reason, and 0 selects "the data ended early".
  errno = 0;
  if (count > 0 && !callerReader_.At(offset, at, count)) {
    int reason = errno;
    return FailIo(err, reason, offset, "reading %zu bytes at offset %lld failed: %s", count,
                  static_cast<long long>(offset),
                  reason != 0 ? std::strerror(reason) : "the data ended early");
  }
  bytesRead_.fetch_add(count, std::memory_order_relaxed);
  return MARVEK_OK;
}

// The window is the caller's memory and must stay valid until EndReadAhead. Length 0 marks it
// empty, so a windowOffset_ left from earlier matches no read.
void ByteSource::BeginReadAhead(std::uint8_t* window, std::size_t capacity) {
  window_ = window;
  windowCapacity_ = capacity;
  windowLength_ = 0;
}

void ByteSource::EndReadAhead() {
  window_ = nullptr;
  windowCapacity_ = 0;
  windowLength_ = 0;
}

// Only notes the wish; the first read at or after offset fetches the tail through TailBytes. With
// size_ 10000 and offset 9000, 1000 bytes are wanted. Once tail_ is allocated, later calls change
// nothing, so pointers into it stay good until the destructor.
void ByteSource::KeepTail(std::int64_t offset) {
  if (fd_ < 0 || tail_ != nullptr || offset < 0 || offset >= size_) return;
  std::int64_t length = size_ - offset;
  // Caps what the later malloc can ask for, whatever offset is passed; a longer tail is read in
  // the usual way.
  if (length > formats::IndexMostBytes(formats::kMaxCapacity) + formats::kTrailerBytes) return;
  // A window that already reaches the end makes the tail needless: one of 1000 bytes at 9000
  // covers a file of 10000 from offset 9000 on.
  if (window_ != nullptr && offset >= windowOffset_ &&
      size_ <= windowOffset_ + static_cast<std::int64_t>(windowLength_))
    return;
  tailOffset_ = offset;
  tailWanted_ = static_cast<std::size_t>(length);
}

// MARVEK_OK with held null means that the tail does not have the bytes and the caller must read
// them another way; an error comes only from a failed read.
marvek_code ByteSource::TailBytes(std::int64_t offset, std::size_t count, const std::uint8_t*& held,
                                  marvek_error* err) {
  held = nullptr;
  if (offset < tailOffset_) return MARVEK_OK;
  if (tailWanted_ > 0) {
    // Not zeroed: only what the read put there is handed out.
    tail_ = static_cast<std::uint8_t*>(std::malloc(tailWanted_));
    std::size_t wanted = tailWanted_;
    // Cleared before the attempt, so a failed malloc or read is not repeated: with tailLength_ 0
    // as well, ReadFromFile passes the tail by.
    tailWanted_ = 0;
    if (tail_ == nullptr) return MARVEK_OK;
    // As much as is asked for must come, as a read of it alone would
    // need; the rest may fall short, and is then not held.
    auto least = static_cast<std::size_t>(offset + static_cast<std::int64_t>(count) - tailOffset_);
    // For a tail of 1000 bytes at 9000, a request for 64 bytes at 9100 makes least 164: the read
    // tries for 1000 and fails only if fewer than 164 come. The cut to wanted keeps least within
    // the buffer.
    marvek_code code =
        ReadFile(tailOffset_, tail_, wanted, least < wanted ? least : wanted, tailLength_, err);
    if (code != MARVEK_OK) {
      tailLength_ = 0;
      return code;
    }
  }
  if (offset + static_cast<std::int64_t>(count) <= tailOffset_ + static_cast<std::int64_t>(tailLength_))
    held = tail_ + (offset - tailOffset_);
  return MARVEK_OK;
}

// Gives the bytes without a copy; nullptr is no error but sends the caller to ReadAt. Bytes of the
// tail are not counted here, as ReadFile counted them when they came from the file.
const std::uint8_t* ByteSource::View(std::int64_t offset, std::size_t count) {
  if (memory_ == nullptr && tail_ != nullptr && offset >= tailOffset_ &&
      offset + static_cast<std::int64_t>(count) <= tailOffset_ + static_cast<std::int64_t>(tailLength_))
    return tail_ + (offset - tailOffset_);
  // The sign is tested first, since a negative offset would become a huge number in the unsigned
  // sum.
  if (memory_ == nullptr || offset < 0 ||
      static_cast<std::uint64_t>(offset) + count > static_cast<std::uint64_t>(size_))
    return nullptr;
  bytesRead_.fetch_add(count, std::memory_order_relaxed);
  return memory_ + offset;
}

// Reads from offset into at: up to count bytes, at least least of them
// (fewer only when the file ends first, which is then a failure).
marvek_code ByteSource::ReadFile(std::int64_t offset, std::uint8_t* at, std::size_t count, std::size_t least,
                                 std::size_t& got, marvek_error* err) {
  got = 0;
  // A pending store gives the whole count or fails; least plays no part here.
  if (pending_.Active()) {
    if (!pending_.Read(fd_, offset, at, count)) {
      int reason = errno;
      return FailIo(err, reason, offset, "reading %zu bytes at offset %lld failed: %s", count,
                    static_cast<long long>(offset),
                    reason != 0 ? std::strerror(reason) : "the file became shorter");
    }
    got = count;
    bytesRead_.fetch_add(count, std::memory_order_relaxed);
    return MARVEK_OK;
  }
  // Each call asks for all that is still missing from count, but the loop ends once least is
  // there. With count 65536 and least 100, a first read of 4096 bytes is enough and got is 4096.
  // With least 0 nothing is read.
  while (got < least) {
    ssize_t part =
        platform::ReadAt(fd_, at + got, count - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (part <= 0) {
      int reason = part < 0 ? errno : 0;
      auto stop = offset + static_cast<std::int64_t>(got);
      if (part < 0) {
        return FailIo(err, reason, stop, "reading %zu bytes at offset %lld failed at offset %lld: %s", least,
                      static_cast<long long>(offset), static_cast<long long>(stop), std::strerror(reason));
      }
      return FailIo(err, 0, stop,
                    "reading %zu bytes at offset %lld failed: the file became shorter, ending at offset %lld",
                    least, static_cast<long long>(offset), static_cast<long long>(stop));
    }
    got += static_cast<std::size_t>(part);
    bytesRead_.fetch_add(static_cast<std::uint64_t>(part), std::memory_order_relaxed);
  }
  return MARVEK_OK;
}

marvek_code ByteSource::Refill(std::int64_t offset, std::uint8_t* window, std::size_t capacity,
                               std::size_t least, std::int64_t limit, std::size_t& got, marvek_error* err) {
  // limit must not lie below offset, or the negative difference would turn into a huge size. With
  // limit 10000, offset 9000 and capacity 4096, fill is 1000.
  std::int64_t left = limit - offset;
  std::size_t fill = left < static_cast<std::int64_t>(capacity) ? static_cast<std::size_t>(left) : capacity;
  return ReadFile(offset, window, fill, least, got, err);
}

// Makes the block hold its bytes up to need. If the block spans 200 to 300, first is 230 and limit
// 280, then 230 to 280 is read, and a need of 350 is cut to 280. MARVEK_OK with held false means
// the cache gave no room.
marvek_code ByteSource::FillBlock(std::int64_t block, std::int64_t first, std::int64_t limit,
                                  std::int64_t need, bool& held, marvek_error* err) {
  std::int64_t start = RecordCache::BlockStart(block);
  if (start < first) start = first;
  std::int64_t end = RecordCache::BlockStart(block + 1);
  if (end > limit) end = limit;
  if (need > end) need = end;
  held = records_.Find(start, static_cast<std::size_t>(need - start)) != nullptr;
  if (held) return MARVEK_OK;
  std::uint8_t* room = records_.Claim(block);
  held = room != nullptr;
  if (!held) return MARVEK_OK;
  std::size_t got = 0;
  marvek_code code = Refill(start, room, static_cast<std::size_t>(end - start),
                            static_cast<std::size_t>(need - start), end, got, err);
  // Only a successful read is reported to the cache, with the length that came, which may be less
  // than was asked for.
  if (code == MARVEK_OK) records_.Filled(block, start, got);
  return code;
}

// MARVEK_OK with at null means the cache cannot serve the record and the caller must read it
// otherwise. A pointer given lies in a cached block or in the scratch, so use it before the next
// call.
marvek_code ByteSource::ReadCached(std::int64_t offset, std::size_t count, std::int64_t first,
                                   std::int64_t limit, const std::uint8_t*& at, marvek_error* err) {
  at = nullptr;
  if (fd_ < 0) return MARVEK_OK;
  if (limit > size_) limit = size_;
  auto end = offset + static_cast<std::int64_t>(count);
  if (offset < first || end > limit) {
    return Fail(err, MARVEK_E_IO, offset, "a read of %zu bytes at offset %lld passes the end of the data",
                count, static_cast<long long>(offset));
  }
  at = records_.Find(offset, count);
  if (at != nullptr) return MARVEK_OK;
  std::int64_t block = RecordCache::BlockOf(offset);
  // For an empty read end - 1 would lie before offset, perhaps in the previous block.
  std::int64_t last = count == 0 ? block : RecordCache::BlockOf(end - 1);
  if (last != block && count > kScratchBytes) return MARVEK_OK;
  bool held = false;
  marvek_code code = FillBlock(block, first, limit, end, held, err);
  if (code != MARVEK_OK || !held) return code;
  if (last == block) {
    at = records_.Find(offset, count);
    return MARVEK_OK;
  }
  // Spanning two blocks: both are kept, and the record put together.
  std::uint8_t* scratch = records_.Scratch();
  if (scratch == nullptr) return MARVEK_OK;
  std::int64_t split = RecordCache::BlockStart(last);
  auto head = static_cast<std::size_t>(split - offset);
  // Copied before the second FillBlock, so nothing depends on the first block staying cached. With
  // the split at 300, a record of 30 bytes at 290 takes 10 bytes here and 20 from the next block.
  std::memcpy(scratch, records_.Find(offset, head), head);
  code = FillBlock(last, first, limit, end, held, err);
  if (code != MARVEK_OK || !held) return code;
  std::memcpy(scratch + head, records_.Find(split, count - head), count - head);
  at = scratch;
  return MARVEK_OK;
}

marvek_code ByteSource::ReadFromFile(std::int64_t offset, std::uint8_t* at, std::size_t count,
                                     marvek_error* err) {
  // The tail is asked first, then the window, then the file. A read the tail does not hold whole
  // falls through to the next.
  if (tailWanted_ > 0 || tailLength_ > 0) {
    const std::uint8_t* held = nullptr;
    marvek_code code = TailBytes(offset, count, held, err);
    if (code != MARVEK_OK || held != nullptr) {
      if (held != nullptr && count > 0) std::memcpy(at, held, count);
      return code;
    }
  }
  if (window_ != nullptr) {
    // What the window holds from offset on is taken from there.
    std::int64_t windowEnd = windowOffset_ + static_cast<std::int64_t>(windowLength_);
    if (offset >= windowOffset_ && offset < windowEnd) {
      // With a window over 1000 to 1500, a read of 300 bytes at 1400 takes 100 here and goes on
      // with 200 at 1500.
      auto held = static_cast<std::size_t>(windowEnd - offset);
      std::size_t taken = held < count ? held : count;
      std::memcpy(at, window_ + (offset - windowOffset_), taken);
      at += taken;
      offset += static_cast<std::int64_t>(taken);
      count -= taken;
    }
    // A read as large as the window or larger goes straight to the caller's buffer, which saves a
    // copy and leaves the window as it was.
    if (count > 0 && count < windowCapacity_) {
      std::size_t got = 0;
      // Emptied before the refill: a read that fails midway may have overwritten part of the
      // window, and the old bounds would then vouch for wrong bytes.
      windowLength_ = 0;
      marvek_code code = Refill(offset, window_, windowCapacity_, count, size_, got, err);
      if (code != MARVEK_OK) return code;
      windowOffset_ = offset;
      windowLength_ = got;
      std::memcpy(at, window_, count);
      return MARVEK_OK;
    }
  }
  std::size_t got = 0;
  return count == 0 ? MARVEK_OK : ReadFile(offset, at, count, count, got, err);
}

marvek_code ByteSource::ReadAt(std::int64_t offset, void* buffer, std::size_t count, marvek_error* err) {
  // The one bounds check for all kinds of source; the steps below rely on it. A read that ends
  // exactly at size_ passes.
  if (offset < 0 || static_cast<std::uint64_t>(offset) + count > static_cast<std::uint64_t>(size_)) {
    return Fail(err, MARVEK_E_IO, offset, "a read of %zu bytes at offset %lld passes the end of the data",
                count, static_cast<long long>(offset));
  }
  auto* at = static_cast<std::uint8_t*>(buffer);
  if (callerReader_.Read != nullptr) return ReadThroughCaller(offset, at, count, err);
  if (fd_ < 0) {
    // An empty source may have a null memory_, and memcpy must not be given a null pointer even
    // for 0 bytes.
    if (count > 0) std::memcpy(at, memory_ + offset, count);
    bytesRead_.fetch_add(count, std::memory_order_relaxed);
    return MARVEK_OK;
  }
  return ReadFromFile(offset, at, count, err);
}

}  // namespace marvek::reader
