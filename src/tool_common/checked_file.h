// SPDX-License-Identifier: MIT
// CheckedFile: a file that marvek-dump or marvek-res reads, opened once for
// reading only, so that looking into it can never change it, and checked by
// the reading library (src/reader) as a user's program opens it; what the
// library refuses is told in its words, with its offset, and a file that is
// neither a resource file nor a stream file by what it begins with.
//
// It is read under a shared FileLock, so a store under way is waited for,
// never seen half done, and what is locked is what is read (a file put
// under the name meanwhile is not). A FIFO, socket or device is refused
// before it is opened. A file with the rollback journal of an unfinished
// store beside it is shown as the rollback will leave it, and told so, as
// is what becomes of a journal that is not applied. The
// bytes come through one Stream, read at explicit offsets; once it fails,
// every later read is told as failed too.
//
// Every problem is one line "PROGRAM: FILE: what was wrong" on the error
// writer, naming the key or the offset.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/counted_string.h"
#include "files/file_lock.h"
#include "files/folder_entry.h"
#include "formats/rollback_journal_format.h"
#include "reader/reader_file.h"
#include "streams/stream.h"
#include "tool_common/scanned_record.h"
#include "tool_common/text_writer.h"

namespace marvek {

enum class FileKind { Resource, Stream };

class CheckedFile {
 public:
  CheckedFile(std::string_view name, TextWriter& err, std::string_view program)
      : name_(name), program_(program), err_(err) {}
  CheckedFile(const CheckedFile&) = delete;
  CheckedFile& operator=(const CheckedFile&) = delete;
  ~CheckedFile();

  // Opens the file and learns what it holds; false after telling why not.
  bool Open();
  // Reads the bytes of data (a heap stream, owned from here on, Status Ok)
  // instead of a file's: for marvek-res, which has the file open and
  // locked already, the fuzz target and tests.
  bool OpenStream(Stream* data);
  // Releases the shared lock: nothing more is read from the file.
  void EndReading() { lock_.Release(); }

  FileKind Kind() const { return kind_; }
  long long Size() const { return file_.Source.Size(); }
  // The stream the bytes come from.
  Stream& Data() { return *data_; }

  // The resource part, once open.
  std::int32_t PartOffset() const { return file_.Index.Base; }
  std::int32_t IndexPosition() const { return file_.Index.IndexPosition; }
  std::size_t ItemCount() const { return file_.Index.Count; }
  reader::IndexEntry Entry(std::size_t at) const { return reader::EntryAt(file_.Index, at); }
  static std::string_view KeyOf(const reader::IndexEntry& entry) {
    return {reinterpret_cast<const char*>(entry.Key), entry.KeyLength};
  }

  // The record of a stream file, scanned; true when it can be read whole.
  bool ScanStreamRecord(ScannedRecord& scan);
  // Where key stands in the index; false when it is not there, telling
  // nothing.
  bool LookUp(std::string_view key, std::size_t& at) const {
    return reader::FindEntry(file_.Index, reinterpret_cast<const std::uint8_t*>(key.data()), key.size(), at);
  }
  // Where key stands in the index; false after telling that it is not there.
  bool FindItem(const LongString& key, std::size_t& at);
  // The record of item at, loaded and checked whole by the reading library
  // (only the bytes its entry gives it, which it must fill); false after
  // telling what was wrong. A stream that failed reading an item before
  // stays failed, and this item is told as one that cannot be read.
  bool ScanItem(std::size_t at, ScannedRecord& scan);
  // The same for a record the caller has read already: the bytes of item
  // at's entry, from where it places the record, which scan points into.
  bool ScanReadItem(std::size_t at, const std::uint8_t* read, ScannedRecord& scan);
  // Reads count bytes at offset of the file into to; false when they cannot
  // all be read (the stream is then in error: see ScanItem).
  bool ReadBytes(std::int64_t offset, std::uint8_t* to, std::size_t count);
  // Tells that item at cannot be read: a read of count bytes at offset,
  // made by the caller, failed with error (0: the file ended before).
  void TellReadFailure(std::size_t at, std::int64_t offset, std::size_t count, int error);

  // "PROGRAM: FILE: " begins a message; the caller adds the rest and
  // ends it with EndProblem.
  TextWriter& Problem();
  // The same, followed by "item "KEY": " when key is not null.
  TextWriter& Problem(const LongString* key);
  void EndProblem();
  // The damage the scan met, as the reading library told it.
  void ProblemAt(const ScannedRecord& scan, const LongString* key);
  std::string_view Name() const { return name_; }

  // The status of the file Open opened (all zero before, or for a stream
  // given to OpenStream).
  const struct stat& FileStatus() const { return status_; }

 private:
  int OpenOnce(const char* path);
  void TellNotReached();
  void RefuseSpecialFile(mode_t mode);
  bool RefuseUnsizedFile(int handle);
  int FindPendingStore(int handle, formats::JournalLayout& layout);
  bool Classify();
  void TellRefusal(const marvek_error& error);
  void TellNotOurs();

  std::string_view name_;
  std::string_view program_;
  TextWriter& err_;
  FileLock lock_;      // shared, held while the file is looked at
  FolderEntry entry_;  // the file's folder and name, as the open reached them
  struct stat status_ {};
  Stream* data_ = nullptr;
  marvek_file file_;
  FileKind kind_ = FileKind::Stream;
};

}  // namespace marvek
