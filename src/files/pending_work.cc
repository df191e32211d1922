// SPDX-License-Identifier: MIT
#include "files/pending_work.h"

#include "base/run_end.h"

namespace marvek {
namespace {

// The newest entry of the list; each links to the one enlisted before it.
PendingWork* newestPending = nullptr;
ExitStep previousExitStep = nullptr;
bool stepRegistered = false;

void AbandonAtTheEnd() {
  AbandonAllPendingWork();
  RegisterExitStep(previousExitStep);
}

}  // namespace

void PendingWork::Enlist(void* work, void (*abandon)(void*)) {
  if (!stepRegistered) {
    previousExitStep = RegisterExitStep(AbandonAtTheEnd);
    stepRegistered = true;
  }
  Release();
  work_ = work;
  abandon_ = abandon;
  older_ = newestPending;
  if (older_ != nullptr) older_->newer_ = this;
  newestPending = this;
}

void PendingWork::Release() {
  if (work_ == nullptr) return;
  if (newer_ != nullptr) newer_->older_ = older_;
  if (older_ != nullptr) older_->newer_ = newer_;
  if (newestPending == this) newestPending = older_;
  work_ = nullptr;
  abandon_ = nullptr;
  older_ = nullptr;
  newer_ = nullptr;
}

// Each entry leaves the list before its work is abandoned, so an Abandon
// that releases entries (its own, or those of the work it owns) leaves the
// list whole.
void AbandonAllPendingWork() {
  while (newestPending != nullptr) {
    PendingWork* entry = newestPending;
    void* work = entry->work_;
    void (*abandon)(void*) = entry->abandon_;
    entry->Release();
    abandon(work);
  }
}

}  // namespace marvek
