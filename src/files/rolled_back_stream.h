// SPDX-License-Identifier: MIT
// RolledBackStream: a file with an unfinished store, read as the rollback
// of its journal will leave it, without writing anything: the journal's
// saved bytes laid over the file's, cut at the old size. For readers that
// must never change the file (marvek-dump), while a store would roll the
// journal back itself.
//
// It owns the file's stream and the journal's handle, reads at its own
// position through both, and refuses every write.
#pragma once

#include <cstdint>

#include "formats/rollback_journal_format.h"
#include "streams/file_stream.h"

namespace marvek {

class RolledBackStream : public Stream {
 public:
  // file: a heap stream, Status Ok; journal: a handle from
  // OpenPendingJournal with its layout.
  RolledBackStream(FileStream* file, int journal, const formats::JournalLayout& layout);
  RolledBackStream(const RolledBackStream&) = delete;
  RolledBackStream& operator=(const RolledBackStream&) = delete;
  ~RolledBackStream() override;

  std::int32_t Position() override { return Status == Ok ? position_ : -1; }
  std::int32_t Size() override;
  void Read(void* buffer, std::uint16_t count) override;
  void Seek(std::int32_t position) override;
  void Truncate() override;
  void Write(const void* buffer, std::uint16_t count) override;

 private:
  FileStream* file_;
  int journal_;
  formats::JournalLayout layout_;
  std::int32_t position_ = 0;
};

}  // namespace marvek
