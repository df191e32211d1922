// SPDX-License-Identifier: MIT
#include "app/resource_output.h"

#include <cerrno>
#include <cstring>

#include "app/diagnostics.h"
#include "app/file_names.h"
#include "app/output_warnings.h"
#include "app/run_block.h"
#include "app/run_globals.h"
#include "app/stream_output.h"
#include "files/file_replacement.h"
#include "files/pending_work.h"
#include "lists/string_list.h"
#include "resources/resource_update.h"

namespace marvek {
namespace {

// Says what became of a journal found beside the file, and what happens
// next, unless it was rolled back as it should be.
void TellSettledJournal(const ResourceUpdate& update) {
  const JournalSettlement& settled = update.Settlement();
  JournalFinding found = settled.Report.Finding;
  if (settled.Outcome == JournalOutcome::Nothing ||
      (settled.Outcome == JournalOutcome::RolledBack && settled.Done))
    return;
  DiagnosticMessage message;
  if (found == JournalFinding::Foreign) {
    Warn(message.Append("The file ")
             .Append(update.JournalPath())
             .Append(" stands where the rollback journal of the resource file goes; it is left as it is. ")
             .View());
    return;
  }
  if (found == JournalFinding::Untrusted) {
    Warn(message.Append("The file ")
             .Append(update.JournalPath())
             .Append(" stands where the rollback journal of the resource file goes, but it is ")
             .Append(DescribeTrust(settled.Report.Trust))
             .Append(": it is not trusted and is left as it is, and the resource file is not changed. ")
             .View());
    return;
  }
  message.Append("The rollback journal ").Append(update.JournalPath());
  if (found == JournalFinding::Unreadable) {
    Warn(message.Append(" cannot be read (")
             .Append(std::strerror(settled.Report.Error))
             .Append("); it is left as it is, and the resource file is not changed. ")
             .View());
    return;
  }
  if (settled.Outcome == JournalOutcome::RolledBack) {
    Warn(message.Append(" of an unfinished store could not be applied (")
             .Append(std::strerror(settled.Error))
             .Append("); it is left for the next run, and the resource file is not changed now. ")
             .View());
    return;
  }
  message.Append(" was ").Append(DescribeFinding(found));
  if (settled.Outcome == JournalOutcome::Removed) {
    message.Append(settled.Done ? " and has been removed without being applied. "
                                : " and could not be removed; it is left as it is. ");
  } else if (settled.Done) {
    message
        .Append(": it has not been applied, the resource file is left as it is, and the journal is kept as ")
        .Append(update.JournalAsidePath())
        .Append(". ");
  } else {
    message.Append(": it could not be set aside as ")
        .Append(update.JournalAsidePath())
        .Append(" and is left as it is. ");
  }
  Warn(message.View());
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
  bool wasPresent = FileIsPresent(OutputFileName.View());
  // The hidden file that a run writing this name left (one stopped, or one
  // whose rename a power cut lost) goes when the file is opened.
  update.TellLeftovers(TellLeftoverRemoved, nullptr);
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
  PendingWork::Release();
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
}

}  // namespace marvek
