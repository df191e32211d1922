#include "app/resource_output.h"

#include "app/diagnostics.h"
#include "app/run_block.h"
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

}  // namespace

void StoreInResourceFile(LongString key) {
  if (!stepRegistered) {
    stepBefore = RegisterExitStep(AbandonUpdate);
    stepRegistered = true;
  }
  // The update is a local object of this routine; it is reached from the
  // exit step only while the store runs.
  ResourceUpdate update(RunBlock());
  // The file stays locked from before its part is read until the store is
  // on disk, and the update keeps the other items of an existing file.
  bool opened = update.Open(OutputFileName);
  TellSettledJournal(update);
  if (!opened) FatalError("On opening the resource file ! ");
  activeUpdate = &update;
  bool stored = update.Store(Lines, key);
  activeUpdate = nullptr;
  // A record, index or header that did not reach the file must not pass
  // for a stored item; the file then holds what it held before.
  if (!stored) FatalError("On writing the resource file ! ");
}

}  // namespace marvek
