// SPDX-License-Identifier: MIT
// A small program that starts the runtime as marvek does and then ends its
// run in the way its first argument names, so that the runtime tests can see
// the console bytes and the exit code of a real process.
//
//   fail N            console text, then RunFailure(N)
//   end N             console text, then EndRun(N)
//   steps             three exit steps, each re-registering the one it replaced
//   step-twice        one step registered twice, so that it re-registers itself
//   step-fails        an exit step that fails with 213 after re-registering
//   pending           console text dropped while the pending error is set; an
//                     exit step's text is written, the error being cleared
//   console N         N bytes of console text in pieces of 7, a direct "#"
//                     after them, then EndRun(0)
//   console-full      console text to /dev/full; exits 0 when no pending
//                     error was set by the failed write, else 3
//   flood N           200000 bytes of console text, more than a pipe holds,
//                     then RunFailure(N)
//   interrupt         console text, raise(SIGINT), then a direct write
//   segv | bus | fpe | recurse
//   heap-limit | double-release | wrong-size | foreign-release
//   resize-limit | resize-wrong-size | resize-released | allocation-count
//   release-middle | release-unaligned | release-past-end | release-stack
//   release-reused-other-size | release-large-as-small | release-small-as-large
//   release-large-middle
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/heap.h"
#include "base/os_calls.h"
#include "base/run_end.h"
#include "base/text_channel.h"

namespace marvek {
namespace {

ExitStep previousOfA = nullptr;
ExitStep previousOfB = nullptr;
ExitStep previousOfC = nullptr;
int runsOfTwice = 0;
ExitStep previousOfTwice = nullptr;

void StepA() {
  WriteDirect("[A]");
  RegisterExitStep(previousOfA);
}
void StepB() {
  WriteDirect("[B]");
  RegisterExitStep(previousOfB);
}
void StepC() {
  WriteDirect("[C]");
  RegisterExitStep(previousOfC);
}
void StepTwice() {
  ++runsOfTwice;
  WriteDirect(runsOfTwice == 1 ? "[T1]" : "[T again]");
  RegisterExitStep(previousOfTwice);
}
void StepThatFails() {
  WriteDirect("[F]");
  RegisterExitStep(previousOfB);
  RunFailure(213);
}
void StepWithConsoleText() {
  WriteConsole("[step text]");
  RegisterExitStep(previousOfA);
}

// Deeper than any stack; the volatile buffer keeps every frame, and the
// volatile limit keeps the recursion from being seen as endless.
volatile int recursionLimit = 1 << 30;
__attribute__((noinline)) int Recurse(int depth) {
  if (depth >= recursionLimit) return 0;
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  return Recurse(depth + 1) + frame[0];
}

// Real processor faults: the sanitizers are kept out so that the processor,
// not a check in front of it, meets them.
// The address is read from a volatile so that the compiler cannot see it as a
// constant and warn that it points at no object.
volatile std::uintptr_t unmappedAddress = 16;
__attribute__((noinline, no_sanitize("undefined"))) void ProtectionFault() {
  volatile int* far = reinterpret_cast<volatile int*>(unmappedAddress);
  *far = 1;
}

// A mapped page past the end of an empty file: reading it is a bus error.
__attribute__((noinline)) int BusError() {
  char name[] = "/tmp/marvek-probe-bus-XXXXXX";
  int fd = ::mkstemp(name);
  if (fd < 0) return 6;
  ::unlink(name);
  void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  if (page == MAP_FAILED) return 6;
  return *static_cast<volatile const char*>(page);
}

__attribute__((noinline, no_sanitize("undefined"))) int DivideByZero() {
  volatile int zero = 0;
  volatile int one = 1;
  return one / zero;
}

// Releases the heap must refuse with 204; 6 when the blocks did not lie
// as the case needs, 5 for an unknown case.
int BadRelease(std::string_view what) {
  auto* block = static_cast<char*>(Allocate(256));
  if (what == "release-middle") Release(block + 16, 240);    // inside a live block
  if (what == "release-unaligned") Release(block + 8, 256);  // near its start
  if (what == "release-past-end") {
    auto* next = static_cast<char*>(Allocate(48));
    Release(next + 48, 48);  // just past a live block
  }
  if (what == "release-reused-other-size") {
    Release(block, 256);
    // Most often the same block again; either way not one of 256 bytes.
    void* again = Allocate(250);
    Release(again, 256);
  }
  if (what == "release-stack") {
    char local[32] = {};
    Release(local, sizeof local);
  }
  auto* large = static_cast<char*>(Allocate(5000));
  if (what == "release-large-as-small") Release(large, 16);
  if (what == "release-small-as-large") Release(block, 5000);
  if (what == "release-large-middle") Release(large + 4096, 904);
  return 5;
}

int Run(std::string_view what, const char* argument) {
  int number = argument != nullptr ? std::atoi(argument) : 0;
  if (what == "fail") {
    WriteConsole("text before the failure\r\n");
    RunFailure(number);
  }
  if (what == "end") {
    WriteConsole("text before the end\r\n");
    EndRun(number);
  }
  if (what == "steps") {
    WriteConsole("<console>");
    previousOfA = RegisterExitStep(StepA);
    previousOfB = RegisterExitStep(StepB);
    previousOfC = RegisterExitStep(StepC);
    EndRun(0);
  }
  if (what == "step-twice") {
    previousOfTwice = RegisterExitStep(StepTwice);
    previousOfTwice = RegisterExitStep(StepTwice);
    EndRun(0);
  }
  if (what == "step-fails") {
    WriteConsole("<console>");
    previousOfA = RegisterExitStep(StepA);
    previousOfB = RegisterExitStep(StepThatFails);
    EndRun(0);
  }
  if (what == "pending") {
    WriteConsole("<kept>");
    TextInput input;
    input.Open("no such file here");
    WriteConsole("<dropped>");
    previousOfA = RegisterExitStep(StepWithConsoleText);
    EndRun(0);
  }
  if (what == "console") {
    std::string text;
    for (int i = 0; i < number; ++i) text.push_back(static_cast<char>('a' + i % 26));
    for (std::size_t at = 0; at < text.size(); at += 7) {
      WriteConsole(std::string_view(text).substr(at, 7));
    }
    WriteDirect("#");
    EndRun(0);
  }
  if (what == "flood") {
    const std::string line(99, 'f');
    for (int i = 0; i < 2000; ++i) {
      WriteConsole(line);
      WriteConsole("\n");
    }
    RunFailure(number);
  }
  if (what == "console-full") {
    WriteConsole("text to a full device\r\n");
    EndRun(PendingIoError() == 0 ? 0 : 3);
  }
  if (what == "interrupt") {
    WriteConsole("<buffered>");
    raise(SIGINT);
    WriteDirect("<after the interrupt>");
    return 4;
  }
  if (what == "segv") ProtectionFault();
  if (what == "bus") return BusError();
  if (what == "fpe") return DivideByZero();
  if (what == "recurse") return Recurse(0);
  if (what == "heap-limit") {
    WriteConsole("<before>");
    SetHeapLimit(100);
    Allocate(60);
    WriteConsole("<first fits>");
    Allocate(60);
    return 4;
  }
  if (what == "double-release") {
    void* block = Allocate(24);
    Release(block, 24);
    Release(block, 24);
    return 4;
  }
  if (what == "wrong-size") {
    void* block = Allocate(24);
    Release(block, 25);
    return 4;
  }
  if (what == "foreign-release") {
    static char notFromTheHeap[16];
    Release(notFromTheHeap, sizeof notFromTheHeap);
    return 4;
  }
  if (what == "resize-limit") {
    WriteConsole("<before>");
    void* block = Allocate(40);
    SetHeapLimit(100);
    block = Resize(block, 40, 100);  // exactly up to the limit
    block = Resize(block, 100, 50);
    WriteConsole("<first fits>");
    Resize(block, 50, 5000);
    return 4;
  }
  if (what == "resize-wrong-size") {
    void* block = Allocate(24);
    Resize(block, 25, 48);
    return 4;
  }
  if (what == "resize-released") {
    void* block = Allocate(2000);
    Release(block, 2000);
    Resize(block, 2000, 4000);
    return 4;
  }
  if (what.starts_with("release-")) return BadRelease(what);
  if (what == "allocation-count") {
    WriteConsole("<before>");
    SetHeapAllocationLimit(2);
    void* block = Allocate(10);
    block = Resize(block, 10, 5);  // a smaller size is not an allocation
    Allocate(10);
    WriteConsole("<first fits>");
    Resize(block, 5, 3000);
    return 4;
  }
  return 5;
}

}  // namespace
}  // namespace marvek

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "console-full") == 0) {
    int full = ::open("/dev/full", O_WRONLY);
    if (full < 0) return 6;
    ::dup2(full, STDOUT_FILENO);
  }
  marvek::StartRuntime();
  int code = marvek::Run(argc >= 2 ? argv[1] : "", argc >= 3 ? argv[2] : nullptr);
  marvek::EndRun(code);
}
