// SPDX-License-Identifier: MIT
// PendingStore: the rollback journal of an unfinished store beside a file
// the library opens by path. When the journal is sound, trusted and the
// file's (formats/rollback_journal_format.h), the file is read as its
// rollback will leave it: the saved bytes laid over the file's, cut at the
// old size. Nothing is written; a torn, damaged, untrusted or foreign
// journal leaves the file read as it is. A journal that is there but cannot
// be opened or read for a failure of the host (EIO, no descriptor left) is
// no answer: reading the file as it is could show a store half done.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/rollback_journal_format.h"

namespace marvek::reader {

class PendingStore {
 public:
  PendingStore() = default;
  PendingStore(const PendingStore&) = delete;
  PendingStore& operator=(const PendingStore&) = delete;
  ~PendingStore();

  enum class Found { None, Pending, Failed };
  // Looks for the journal of the file named name in folder (as the open
  // under the link rule found it, so beside the file a link leads to),
  // open on file with fileSize bytes: Pending when it is to be read
  // through Read, Failed (with errno) when the look could not be made.
  Found Find(int folder, const char* name, int file, std::int64_t fileSize);
  bool Active() const { return journal_ >= 0; }
  std::int64_t Size() const { return layout_.OldSize; }
  // count bytes at offset (inside Size()) as the rollback leaves them.
  bool Read(int file, std::int64_t offset, void* buffer, std::size_t count) const;

 private:
  int journal_ = -1;
  std::int64_t journalSize_ = 0;
  formats::JournalLayout layout_;
};

}  // namespace marvek::reader
