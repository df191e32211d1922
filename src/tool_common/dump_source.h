// SPDX-License-Identifier: MIT
// DumpSource: the file marvek-dump (or marvek-res) looks into, opened for
// reading only so that a dump can never change it, and what it holds: a resource part,
// found and checked by ResourceFile::Open, or else an object record of a
// registered type at offset 0 (a stream file). Anything else is not a
// resource or stream file; what Open refuses is told with the reason and
// the offset it gives. Records are checked by the reading library's scan.
//
// The file is read under a shared FileLock, so a store of marvek under way
// is waited for, never seen half done. The file is opened once: what is
// locked is what is read, even where a rewrite put a new file under the
// name while the dump waited (the dump then shows the file as it was). A
// FIFO, socket or device is refused before it is opened (an open could wait
// for ever). A file with a rollback journal of an unfinished store beside it
// is shown as the journal's rollback will leave it (the dump never writes),
// and told so; a journal that is not applied is told with what becomes of it.
//
// Every problem is told on the error writer as one line
// "PROGRAM: FILE: what was wrong", naming the key or the offset; PROGRAM is
// marvek-dump unless the program that reads the file names itself.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/counted_string.h"
#include "files/file_lock.h"
#include "formats/rollback_journal_format.h"
#include "resources/resource_file.h"
#include "tool_common/dump_writer.h"
#include "tool_common/scanned_record.h"

namespace marvek {

enum class SourceKind { Resource, Stream };

class DumpSource {
 public:
  DumpSource(std::string_view name, DumpWriter& err, std::string_view program = "marvek-dump")
      : name_(name), program_(program), err_(err) {}
  DumpSource(const DumpSource&) = delete;
  DumpSource& operator=(const DumpSource&) = delete;

  // Opens the file and learns what it holds; false after telling why not.
  bool Open();
  // Opens over two streams of the same bytes instead of a file, for the
  // fuzz target and tests: the walk goes over walked, which the resource
  // file owns from here on; probe (owned too) tells the file's size, which
  // walked no longer does once Open has refused it. Both are heap objects.
  bool OpenStreams(Stream* walked, Stream* probe);
  // Releases the shared lock: nothing more is read from the file.
  void EndReading() { lock_.Release(); }
  ~DumpSource();

  SourceKind Kind() const { return kind_; }
  ResourceFile& Resources() { return file_; }
  Stream& Data() { return *file_.Stream; }
  long long Size() const { return size_; }

  // The record of a stream file, scanned; true when it can be read whole.
  bool ScanStreamRecord(ScannedRecord& scan);
  // The index entry of key, checked against the part; null after telling
  // that there is none or that it points outside the records.
  const ResourceIndexEntry* FindItem(const LongString& key);
  // The record of an entry, scanned and compared with the entry's size;
  // false after telling what was wrong. Each item is read from a clean
  // stream status, whatever an item read before it left.
  bool ScanItem(const ResourceIndexEntry* entry, ScannedRecord& scan, bool tell = true);

  // "PROGRAM: FILE: " begins a message; the caller adds the rest and
  // ends it with EndProblem.
  DumpWriter& Problem();
  // The same, followed by "item "KEY": " when key is not null.
  DumpWriter& Problem(const LongString* key);
  void EndProblem();
  void ProblemAt(const ScannedRecord& scan, const LongString* key);
  std::string_view Name() const { return name_; }

 private:
  bool RefuseSpecialFile(const char* path);
  bool RefuseUnsizedFile(int handle);
  int FindPendingStore(const char* path, int handle, formats::JournalLayout& layout);
  bool Classify();
  bool IsStreamFile();
  void TellBrokenWalk();
  void TellBrokenPart();
  void TellBrokenIndex();
  bool EntryInRange(const ResourceIndexEntry* entry) const;

  std::string_view name_;
  std::string_view program_;
  DumpWriter& err_;
  FileLock lock_;  // shared, held while the file is looked at
  ResourceFile file_;
  Stream* probe_ = nullptr;
  SourceKind kind_ = SourceKind::Stream;
  long long size_ = 0;
};

}  // namespace marvek
