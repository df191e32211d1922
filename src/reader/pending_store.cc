// SPDX-License-Identifier: MIT
#include "reader/pending_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_calls.h"

namespace marvek::reader {
namespace {

// A descriptor read at offsets; the errno of the first read that failed
// is kept, so that a failed read is told apart from bytes that end early.
struct ReadContext {
  int Fd = -1;
  int Error = 0;
};

bool ReadAt(void* context, std::int64_t offset, std::uint8_t* bytes, std::size_t count) {
  auto& reading = *static_cast<ReadContext*>(context);
  std::size_t done = 0;
  while (done < count) {
    ssize_t got = platform::ReadAt(reading.Fd, bytes + done, count - done,
                                   static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (got < 0 && reading.Error == 0) reading.Error = errno;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// The journal cannot be there, or cannot be one to trust: the file is read
// as it is, as it always was for these.
bool NoJournalThere(int error) {
  return error == ENOENT || error == ENOTDIR || error == ELOOP || error == EACCES || error == EPERM ||
         error == ENXIO || error == ENAMETOOLONG;
}

PendingStore::Found FailedWith(int error) {
  errno = error;
  return PendingStore::Found::Failed;
}

}  // namespace

PendingStore::~PendingStore() {
  if (journal_ >= 0) platform::Close(journal_);
}

PendingStore::Found PendingStore::Find(int folder, const char* name, int file, std::int64_t fileSize) {
  if (name[0] == '\0') return Found::None;
  char journalName[formats::kJournalNameBytes];
  formats::JournalName(name, journalName);
  // Almost every file has no journal: one status call tells.
  struct stat seen {};
  if (platform::StatAt(folder, journalName, &seen) != 0) {
    int error = errno;
    return NoJournalThere(error) ? Found::None : FailedWith(error);
  }
  int journal = platform::OpenAt(folder, journalName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (journal < 0) {
    int error = errno;
    return NoJournalThere(error) ? Found::None : FailedWith(error);
  }
  struct stat info {};
  struct stat fileInfo {};
  if (platform::Fstat(journal, &info) != 0 || platform::Fstat(file, &fileInfo) != 0) {
    int error = errno;
    platform::Close(journal);
    return FailedWith(error);
  }
  bool trusted = formats::JudgeJournal(S_ISREG(info.st_mode), info.st_nlink, info.st_uid, info.st_mode,
                                       geteuid(), fileInfo.st_uid) == formats::JournalTrust::Trusted;
  ReadContext journalReading{journal};
  ReadContext fileReading{file};
  formats::ByteReader journalBytes{ReadAt, &journalReading, info.st_size};
  formats::ByteReader fileBytes{ReadAt, &fileReading, fileSize};
  // Only a file its store touched reads otherwise than it is.
  bool pending =
      trusted && formats::ReadJournalLayout(journalBytes, layout_) == formats::JournalState::Sound &&
      formats::MatchJournaledFile(layout_, journalBytes, fileBytes) == formats::JournalMatch::Partial;
  int readError = journalReading.Error != 0 ? journalReading.Error : fileReading.Error;
  if (!pending || readError != 0) {
    platform::Close(journal);
    return readError != 0 ? FailedWith(readError) : Found::None;
  }
  journal_ = journal;
  journalSize_ = info.st_size;
  return Found::Pending;
}

bool PendingStore::Read(int file, std::int64_t offset, void* buffer, std::size_t count) const {
  ReadContext journalReading{journal_};
  ReadContext fileReading{file};
  formats::ByteReader journalBytes{ReadAt, &journalReading, journalSize_};
  formats::ByteReader fileBytes{ReadAt, &fileReading, layout_.OldSize};
  return formats::ReadRolledBack(layout_, journalBytes, fileBytes, offset, static_cast<std::uint8_t*>(buffer),
                                 count);
}

}  // namespace marvek::reader
