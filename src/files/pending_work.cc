// SPDX-License-Identifier: MIT
#include "files/pending_work.h"

#include "base/run_end.h"

namespace marvek {
namespace {

// Holds the run's one pending work for a single exit step, which abandons it unless Release has
// set pendingWork to null.
void* pendingWork = nullptr;
void (*abandonPending)(void*) = nullptr;
ExitStep previousExitStep = nullptr;
bool registered = false;

void AbandonPending() {
  if (pendingWork != nullptr) abandonPending(pendingWork);
  PendingWork::Release();
  RegisterExitStep(previousExitStep);
}

}  // namespace

PendingWork::PendingWork(void* work, void (*abandon)(void*)) {
  // Registered once only: a second time would save AbandonPending as its own previous step.
  if (!registered) {
    previousExitStep = RegisterExitStep(AbandonPending);
    registered = true;
  }
  pendingWork = work;
  abandonPending = abandon;
}

void PendingWork::Release() {
  pendingWork = nullptr;
  abandonPending = nullptr;
}

}  // namespace marvek
