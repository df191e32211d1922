// SPDX-License-Identifier: MIT
#include "base/interrupts.h"

#include <pthread.h>
#include <signal.h>
#include <ucontext.h>

#include <csignal>
#include <cstdint>

#include "base/run_end.h"

namespace marvek {
namespace {

constexpr int kDivisionByZero = 200;
constexpr int kStackOverflow = 202;
constexpr int kProtectionFault = 216;

// Faults below the lowest stack address, or this close above it, count as
// the stack running out.
constexpr std::uintptr_t kStackMargin = std::uintptr_t{64} * 1024;
constexpr std::uintptr_t kGuardReach = std::uintptr_t{1024} * 1024;

volatile std::sig_atomic_t interruptNoted = 0;
bool installed = false;
std::uintptr_t stackLowest = 0;
alignas(16) char alternateStack[64 * 1024];

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE};
struct sigaction savedFaultActions[3];
struct sigaction savedInterruptAction;
// A request to end (kill's default, a closed terminal) ends the run as a
// console interrupt does: at the next system call, through the exit steps,
// so no hidden file or half store is left behind. One ignored already (as
// under nohup) stays ignored.
constexpr int kEndSignals[2] = {SIGTERM, SIGHUP};
struct sigaction savedEndActions[2];

void OnInterrupt(int) { interruptNoted = 1; }

std::uintptr_t FaultingInstruction(void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return 0;
#endif
}

bool NearStackEnd(std::uintptr_t address) {
  if (stackLowest == 0) return false;
  return address + kGuardReach >= stackLowest && address < stackLowest + kStackMargin;
}

void OnFault(int signal, siginfo_t* info, void* context) {
  RestoreInterruptHandlers();
  int number = kProtectionFault;
  if (signal == SIGFPE) {
    number = kDivisionByZero;
  } else if (NearStackEnd(reinterpret_cast<std::uintptr_t>(info->si_addr))) {
    number = kStackOverflow;
  }
  RunFailureAt(number, FaultingInstruction(context));
}

void FindStackEnd() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
  void* lowest = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&attributes, &lowest, &size) == 0) {
    stackLowest = reinterpret_cast<std::uintptr_t>(lowest);
  }
  pthread_attr_destroy(&attributes);
}

}  // namespace

void InstallInterruptHandlers() {
  if (installed) return;
  installed = true;
  FindStackEnd();

  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  sigaltstack(&stack, nullptr);

  struct sigaction fault {};
  fault.sa_sigaction = OnFault;
  fault.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&fault.sa_mask);
  for (int i = 0; i < 3; ++i) sigaction(kFaultSignals[i], &fault, &savedFaultActions[i]);

  // No SA_RESTART: a blocking read returns at once with EINTR.
  struct sigaction interrupt {};
  interrupt.sa_handler = OnInterrupt;
  sigemptyset(&interrupt.sa_mask);
  sigaction(SIGINT, &interrupt, &savedInterruptAction);
  for (int i = 0; i < 2; ++i) {
    sigaction(kEndSignals[i], nullptr, &savedEndActions[i]);
    if (savedEndActions[i].sa_handler != SIG_IGN) sigaction(kEndSignals[i], &interrupt, nullptr);
  }

  // A console write into a closed pipe fails like any other console write
  // instead of ending the process. Never given back: the exit steps and a
  // failure message still write to standard output after the handlers are.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

void RestoreInterruptHandlers() {
  if (!installed) return;
  installed = false;
  for (int i = 0; i < 3; ++i) sigaction(kFaultSignals[i], &savedFaultActions[i], nullptr);
  sigaction(SIGINT, &savedInterruptAction, nullptr);
  for (int i = 0; i < 2; ++i) sigaction(kEndSignals[i], &savedEndActions[i], nullptr);
}

bool InterruptNoted() { return interruptNoted != 0; }

}  // namespace marvek
