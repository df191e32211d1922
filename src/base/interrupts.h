// SPDX-License-Identifier: MIT
// Console interrupt and processor faults.
//
// SIGINT only notes the interrupt; the next operating-system call acts on it
// (os_calls.h). SIGSEGV and SIGBUS end the run as failure 216, SIGFPE as 200,
// and a fault at an address near the end of the stack, seen on an alternate
// signal stack, as 202 (stack overflow). The failure place is the faulting
// instruction. SIGPIPE is ignored from start-up to the end of the process,
// so a console write into a closed pipe fails (EPIPE) and is dropped.
#pragma once

namespace marvek {

void InstallInterruptHandlers();
void RestoreInterruptHandlers();
bool InterruptNoted();

}  // namespace marvek
