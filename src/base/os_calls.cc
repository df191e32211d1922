// SPDX-License-Identifier: MIT
#include "base/os_calls.h"

#include <signal.h>

#include <cerrno>

#include "base/interrupts.h"
#include "base/run_end.h"

namespace marvek {
namespace {

constexpr int kInterruptExitCode = 255;

// Polls after a call, keeping the call's errno for its caller; errno is only
// touched when an interrupt has been noted, as this runs on every call.
void PollInterruptAfterCall() {
  if (!InterruptNoted()) return;
  int saved = errno;
  PollInterrupt();
  errno = saved;
}

// An EINTR that no console interrupt caused is retried.
bool RetriesInterrupted() { return !InterruptNoted(); }

}  // namespace

const CallPolicy kProgramCalls{&PollInterrupt, &RetriesInterrupted, &PollInterruptAfterCall};

void ReportOversizeWrites() { ::signal(SIGXFSZ, SIG_IGN); }

void PollInterrupt() {
  if (InterruptNoted() && !RunIsEnding()) EndRun(kInterruptExitCode);
}

}  // namespace marvek
