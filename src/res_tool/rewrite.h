// SPDX-License-Identifier: MIT
// The rewrite of a resource file by marvek-res (compact, remove), and its
// replacement by a build: under the same exclusive lock as a store, the
// file's part is checked whole, and the new file is written beside it and
// put in its place in one rename, so a failure or an interrupt leaves the
// old file exactly as it was, and a kill the old file or the new one (with
// at most a hidden ".mvk" file beside it, which the next rewrite removes).
// A file that is compact already is left untouched; an executable image in
// front of the part is kept in front of the new one (kept_image.h). The
// steps are in docs/development.md, "Rewriting a resource file".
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
