// SPDX-License-Identifier: MIT
// The rewrite of a resource file by marvek-res: under the same exclusive
// lock as a store, the file's part is checked whole and the compacted file
// is written beside it and put in its place in one rename.
//
//  1. The file is opened for reading and writing and locked exclusively;
//     when another program put a new file under the name while this run
//     waited, the new one is opened and locked instead.
//  2. It is read as marvek-dump reads it: a file that holds no resource part,
//     a damaged part or item, and (for remove) a key that is not there are
//     told and end the run with the file untouched.
//  3. A new file in the same folder (the folder of the file that a
//     symbolic link leads to, so the link stays) with the file's permission
//     bits receives the compacted bytes, is synced and renamed over the
//     file, and the folder is synced. Where no new file can be made beside
//     it, or the name is no regular file, nothing is written: a rewrite in
//     place could leave the file half written.
//     A file that is compact already is left as it is, untouched.
//  4. Any failure before the rename (a full file system, a file-size limit,
//     a failed sync) removes the new file and leaves the old one exactly as
//     it was; so does a console interrupt. A kill leaves the old file or the
//     new one, and at most (a kill between the naming of the new file and
//     its rename, or on a file system that cannot make a file without a
//     name) a hidden ".mvk" file beside it, which the next rewrite removes.
//
// A build replaces the file the same way with a part made afresh, and from
// a missing file too: there is then nothing to lock or settle. An
// executable image in front of the file's part, or a program without one,
// is kept in front of the new part (kept_image.h).
//
// Every problem is one line "marvek-res: FILE: what was wrong" on err.
#pragma once

#include <string_view>

#include "files/rollback_journal.h"
#include "res_tool/compaction.h"
#include "streams/stream.h"
#include "tool_common/text_writer.h"

namespace marvek {

// What a build writes into the new file.
class PartContents {
 public:
  virtual ~PartContents() = default;
  // Writes the new part into target (borrowed, at its end: position 0 of
  // an empty file, or behind the image kept). False when it could not all
  // be made: after telling err why, or with target in error.
  virtual bool WriteInto(Stream& target) = 0;
};

// Tells what became of a journal found beside file (the store it guarded
// taken back, a damaged one removed, one of other bytes set aside), as one
// line on err; false when it is left and no change ("cannot be <changed>")
// may be made.
bool TellJournalSettlement(TextWriter& err, std::string_view file, const char* changed,
                           const JournalSettlement& settled, const char* shown, const char* asideShown);

// Replaces the file, present or missing, by what contents writes. Exit
// code: 0 done, 1 after telling why not.
int ReplaceResourceFile(std::string_view file, PartContents& contents, TextWriter& err);

// Compacts the file, leaving out the items in removed (all of which must be
// there). Exit code: 0 done, 1 after telling why not.
int RewriteResourceFile(std::string_view file, const KeyList& removed, TextWriter& err);

}  // namespace marvek
