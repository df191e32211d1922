// SPDX-License-Identifier: MIT
#include "app/resource_output.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "app/diagnostics.h"
#include "app/file_names.h"
#include "app/output_warnings.h"
#include "app/run_block.h"
#include "app/run_globals.h"
#include "app/stream_output.h"
#include "base/os_calls.h"
#include "files/file_replacement.h"
#include "files/journal_words.h"
#include "files/pending_work.h"
#include "lists/string_list.h"
#include "resources/resource_update.h"

namespace marvek {
namespace {

// Says what became of a journal found beside the file, and what happens
// next, unless it was rolled back as it should be.
void TellSettledJournal(const ResourceUpdate& update) {
  DiagnosticMessage message;
  JournalTold told = TellingOf(update.Settlement(), update.JournalPath(), update.JournalAsidePath());
  auto append = [](void* to, std::string_view words) { static_cast<DiagnosticMessage*>(to)->Append(words); };
  if (PutJournalWords(JournalTeller::Store, told, append, &message)) Warn(message.View());
}

// Why the file could not be opened: the part or the walk that was refused,
// or the host's reason.
void TellOpenFailure(const ResourceUpdate& update, bool wasPresent, int openErrno) {
  // A journal that stopped the store, or a link not followed, is told
  // already, with its reason.
  if (update.LinkRefused()) return;
  if (update.SpecialRefused()) {
    DiagnosticMessage message;
    Warn(message.Append("The file ")
             .Append(update.FilePath())
             .Append(" ")
             .Append(kSpecialFileNotWritten)
             .Append(". ")
             .View());
    return;
  }
  const JournalSettlement& settled = update.Settlement();
  if (settled.Outcome == JournalOutcome::Left || !settled.Done) return;
  const ResourceFile& file = update.File;
  OpenFault reason = file.Refusal.Reason;
  if (file.Stream != nullptr && reason != OpenFault::None && reason != OpenFault::ReadFailed) {
    WarnRefusedResourceFile(OutputFileName.View(), file);
    return;
  }
  int error = file.Stream != nullptr ? file.Stream->ErrorDetail : openErrno;
  bool reading =
      reason == OpenFault::ReadFailed || (file.Stream != nullptr && file.Stream->Status == ShortRead);
  WarnSystemFailure("resource", OutputFileName.View(),
                    reading      ? "read"
                    : wasPresent ? "opened"
                                 : "created",
                    error != 0 ? error : EIO);
}

// Said once when another program has held the file for a second, so a run
// that waits is not taken for one that hangs.
class WaitingForTheFile : public LockWaitNotice {
 public:
  void Waiting() override {
    DiagnosticMessage message;
    Warn(message.Append("The resource file ")
             .Append(OutputFileName.View())
             .Append(" is in use by another program; waiting until it is free. ")
             .View());
  }
};

void TellRefusedLink(const ResourceUpdate& update) {
  if (!update.LinkRefused()) return;
  DiagnosticMessage message;
  Warn(message.Append("The symbolic link ")
           .Append(update.RefusedLink())
           .Append(" ")
           .Append(kLinkNotFollowed)
           .Append(". ")
           .View());
}

}  // namespace

void StoreInResourceFile(LongString key) {
  ResourceUpdate update(RunBlock());
  WaitingForTheFile notice;
  update.SetWaitNotice(&notice);
  // The file stays locked from before its part is read until the store is
  // on disk, and the update keeps the other items of an existing file.
  // A look that fails for any reason but a missing file ends the run
  // before the file is opened.
  struct stat looked {};
  bool wasPresent = OsStat(OutputFileName.CString(), &looked) == 0 && !S_ISDIR(looked.st_mode);
  if (!wasPresent && errno != ENOENT && errno != ENOTDIR && !S_ISDIR(looked.st_mode)) {
    WarnSystemFailure("resource", OutputFileName.View(), "looked at", errno);
    FatalError("On opening the resource file ! ");
  }
  // The hidden file that a run writing this name left (one stopped, or one
  // whose rename a power cut lost) goes when the file is opened.
  update.TellLeftovers(TellLeftoverRemoved, nullptr);
  update.TellKeptLeftovers(TellLeftoverKept, nullptr);
  // A run ending in the middle of the open (an interrupt) removes the new
  // file a missing one is being made in; in the middle of the store (a
  // run-time failure, an interrupt) it takes the store back.
  PendingWork pending(update);
  bool opened = update.Open(OutputFileName);
  int openErrno = errno;
  TellRefusedLink(update);
  TellSettledJournal(update);
  if (!opened) {
    TellOpenFailure(update, wasPresent, openErrno);
    FatalError("On opening the resource file ! ");
  }
  bool stored = update.Store(Lines, key);
  pending.Release();
  // A record, index or header that did not reach the file must not pass
  // for a stored item; the file then holds what it held before.
  if (!stored && update.File.IndexWasFull()) {
    WarnFullIndex(OutputFileName.View(), update.File);
    FatalError("On writing the resource file ! ");
  }
  if (!stored) {
    int error = update.File.Stream != nullptr ? update.File.Stream->ErrorDetail : 0;
    WarnSystemFailure("resource", OutputFileName.View(), "written", error != 0 ? error : EIO);
    FatalError("On writing the resource file ! ");
  }
  // Stored whole, but a power cut could still take the store back.
  if (update.FolderSyncError() != 0) {
    WarnUnsyncedFolder("resource", OutputFileName.View(), update.FolderSyncError());
    FatalError("On writing the resource file ! ");
  }
}

}  // namespace marvek
