#include "app/resource_output.h"

#include <cerrno>

#include "app/diagnostics.h"
#include "app/file_names.h"
#include "app/output_warnings.h"
#include "app/run_globals.h"
#include "base/run_end.h"
#include "lists/string_list.h"
#include "resources/resource_update.h"

namespace marvek {
namespace {

// The update under way, so that a run ending in the middle of a store (a
// run-time failure, an interrupt) takes the store back before it ends.
ResourceUpdate* activeUpdate = nullptr;
ExitStep stepBefore = nullptr;
bool stepRegistered = false;

void AbandonUpdate() {
  if (activeUpdate != nullptr) activeUpdate->Abandon();
  RegisterExitStep(stepBefore);
}

void TellSettledJournal(const ResourceUpdate& update) {
  JournalFinding found = update.SettledJournal();
  if (found == JournalFinding::None || found == JournalFinding::Pending) return;
  DiagnosticMessage message;
  if (found == JournalFinding::Foreign) {
    Warn(message.Append("The file ")
             .Append(update.JournalPath())
             .Append(" stands where the rollback journal of the resource file goes; it is left as it is. ")
             .View());
    return;
  }
  Warn(message.Append("The rollback journal ")
           .Append(update.JournalPath())
           .Append(" was ")
           .Append(DescribeFinding(found))
           .Append(" and has been removed without being applied. ")
           .View());
}

// Why the file could not be opened: the part or the walk that was refused,
// or the host's reason.
void TellOpenFailure(const ResourceUpdate& update, bool wasPresent, int openErrno) {
  // A file under the journal's name is told already.
  if (update.SettledJournal() == JournalFinding::Foreign) return;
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

}  // namespace

void StoreInResourceFile(LongString key) {
  if (!stepRegistered) {
    stepBefore = RegisterExitStep(AbandonUpdate);
    stepRegistered = true;
  }
  // The update is a local object of this routine; it is reached from the
  // exit step only while the store runs.
  ResourceUpdate update;
  // The file stays locked from before its part is read until the store is
  // on disk, and the update keeps the other items of an existing file.
  bool wasPresent = FileIsPresent(OutputFileName.View());
  bool opened = update.Open(OutputFileName);
  int openErrno = errno;
  TellSettledJournal(update);
  if (!opened) {
    TellOpenFailure(update, wasPresent, openErrno);
    FatalError("On opening the resource file ! ");
  }
  activeUpdate = &update;
  bool stored = update.Store(Lines, key);
  activeUpdate = nullptr;
  // A record, index or header that did not reach the file must not pass
  // for a stored item; the file then holds what it held before.
  if (!stored) {
    int error = update.File.Stream != nullptr ? update.File.Stream->ErrorDetail : 0;
    WarnSystemFailure("resource", OutputFileName.View(), "written", error != 0 ? error : EIO);
    FatalError("On writing the resource file ! ");
  }
}

}  // namespace marvek
