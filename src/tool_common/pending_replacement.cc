/*
 * Keeps one process-wide pointer to the replacement under way: the constructor sets it, the
 * destructor clears it, and an exit step, registered on first use only, abandons whatever it still
 * points to.
 */
#include "tool_common/pending_replacement.h"

#include "base/run_end.h"

namespace marvek {
namespace {

FileReplacement* pending = nullptr;
ExitStep previousExitStep = nullptr;
bool registered = false;

void AbandonPending() {
  if (pending != nullptr) pending->Abandon();
  pending = nullptr;
  RegisterExitStep(previousExitStep);
}

}  // namespace

PendingReplacement::PendingReplacement(FileReplacement& replacement) {
  if (!registered) {
    previousExitStep = RegisterExitStep(AbandonPending);
    registered = true;
  }
  pending = &replacement;
}

PendingReplacement::~PendingReplacement() { pending = nullptr; }

}  // namespace marvek
