// SPDX-License-Identifier: MIT
#include "base/run_end.h"

#include <signal.h>
#include <unistd.h>

#include "base/text_channel.h"

extern "C" {
// Bounds of the program image, provided by the linker.
extern const char __executable_start;
extern const char __etext;
}

namespace marvek {
namespace {

ExitStep registeredStep = nullptr;
bool ending = false;
int endingExitCode = 0;
const char* failureProgram = nullptr;
int failureExitCode = 0;

// The steps that ran in this ending, so that none runs twice even when a
// step registers itself or one that already ran. Far more room than the
// system has modules; past it a step is not remembered, but still runs.
constexpr int kMaxRanSteps = 64;
ExitStep ranSteps[kMaxRanSteps];
int ranStepCount = 0;

bool StepHasRun(ExitStep step) {
  for (int i = 0; i < ranStepCount; ++i) {
    if (ranSteps[i] == step) return true;
  }
  return false;
}

void NoteStepRun(ExitStep step) {
  if (ranStepCount < kMaxRanSteps) ranSteps[ranStepCount++] = step;
}

void WriteDigitsFromRight(char* text, std::size_t lastDigit, unsigned value, unsigned base,
                          std::size_t width) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < width && value != 0; ++i) {
    text[lastDigit - i] = kDigits[value % base];
    value /= base;
  }
}

// What a failure number stands for, in the words of a program's messages.
const char* FailureMeaning(int failureNumber) {
  switch (failureNumber) {
    case 200:
      return "division by zero";
    case 202:
      return "stack overflow";
    case 203:
      return "out of memory";
    case 204:
      return "invalid release of memory";
    case 212:
      return "broken type registration";
    case 213:
      return "index out of range";
    case 214:
      return "too many items for a collection";
    case 216:
      return "access outside the program's memory";
    default:
      return "unexpected";
  }
}

// Appends text to line at length, as far as it fits; without the heap, as
// the ending may run inside a fault handler.
void AppendTo(char* line, std::size_t capacity, std::size_t& length, const char* text) {
  for (; *text != '\0' && length < capacity; ++text) line[length++] = *text;
}

void WriteFailureLine(int failureNumber, const FailurePlace& place) {
  char message[kFailureMessageLength];
  FormatFailureMessage(failureNumber, place, message);
  char line[256];
  std::size_t length = 0;
  AppendTo(line, sizeof line, length, failureProgram);
  AppendTo(line, sizeof line, length, ": stopped by run-time failure ");
  char number[4] = {message[14], message[15], message[16], '\0'};  // "Runtime error NNN at UUUU:OOOO."
  AppendTo(line, sizeof line, length, number);
  AppendTo(line, sizeof line, length, " (");
  AppendTo(line, sizeof line, length, FailureMeaning(failureNumber));
  AppendTo(line, sizeof line, length, ") at ");
  char where[10] = {};
  for (std::size_t i = 0; i < 9; ++i) where[i] = message[21 + i];
  AppendTo(line, sizeof line, length, where);
  AppendTo(line, sizeof line, length, "; no file is changed\n");
  ssize_t ignored = ::write(STDERR_FILENO, line, length);
  (void)ignored;
}

[[noreturn]] void FinishRun(int exitCode, const FailurePlace* place, int endingSignal = 0) {
  ending = true;
  endingExitCode = exitCode;
  while (registeredStep != nullptr) {
    ExitStep step = registeredStep;
    registeredStep = nullptr;
    if (StepHasRun(step)) continue;
    NoteStepRun(step);
    ClearPendingIoError();
    step();
  }
  if (place != nullptr && failureProgram != nullptr) {
    WriteFailureLine(exitCode, *place);
    exitCode = failureExitCode;
  } else if (place != nullptr) {
    char message[kFailureMessageLength];
    std::size_t length = FormatFailureMessage(exitCode, *place, message);
    ssize_t ignored = ::write(STDOUT_FILENO, message, length);
    (void)ignored;
  }
  if (endingSignal != 0) {
    // The signal's own action ends the process, as it would have without
    // the runtime's handlers; the exit code stands in should it not.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(endingSignal, &standard, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, endingSignal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(endingSignal);
  }
  ::_exit(exitCode & 0xFF);
}

}  // namespace

ExitStep RegisterExitStep(ExitStep step) {
  ExitStep previous = registeredStep;
  registeredStep = step;
  return previous;
}

void EndFailuresAs(const char* program, int exitCode) {
  failureProgram = program;
  failureExitCode = exitCode;
}

void EndRun(int exitCode) { FinishRun(exitCode, nullptr); }

void EndRunBySignal(int signalNumber) { FinishRun(128 + signalNumber, nullptr, signalNumber); }

__attribute__((noinline)) void RunFailure(int failureNumber) { RunFailureAt(failureNumber, FailureCaller()); }

void RunFailureAt(int failureNumber, std::uintptr_t codeAddress) {
  FailurePlace place = PlaceOfAddress(codeAddress);
  FinishRun(failureNumber, &place);
}

FailurePlace PlaceOfAddress(std::uintptr_t codeAddress) {
  auto start = reinterpret_cast<std::uintptr_t>(&__executable_start);
  auto end = reinterpret_cast<std::uintptr_t>(&__etext);
  FailurePlace place;
  if (codeAddress >= start && codeAddress < end && codeAddress - start <= 0xFFFFFFFFu) {
    std::uintptr_t offset = codeAddress - start;
    place.CodeUnit = static_cast<std::uint16_t>(offset >> 16);
    place.Offset = static_cast<std::uint16_t>(offset & 0xFFFF);
  }
  return place;
}

std::size_t FormatFailureMessage(int failureNumber, FailurePlace place, char (&text)[kFailureMessageLength]) {
  static const char kPattern[] = "Runtime error 000 at 0000:0000.\r\n";
  static_assert(sizeof kPattern == kFailureMessageLength + 1);
  for (std::size_t i = 0; i < kFailureMessageLength; ++i) text[i] = kPattern[i];
  WriteDigitsFromRight(text, 16, static_cast<unsigned>(failureNumber), 10, 3);
  WriteDigitsFromRight(text, 24, place.CodeUnit, 16, 4);
  WriteDigitsFromRight(text, 29, place.Offset, 16, 4);
  return kFailureMessageLength;
}

std::string FailureMessage(int failureNumber, FailurePlace place) {
  char text[kFailureMessageLength];
  std::size_t length = FormatFailureMessage(failureNumber, place, text);
  return std::string(text, length);
}

bool RunIsEnding() { return ending; }

int EndingExitCode() { return endingExitCode; }

}  // namespace marvek

// For a harness that runs many inputs in one process and leaves an ending by
// jumping out of an exit step: no program may forget an ending, so only
// tests/support/process_state.h declares it.
namespace marvek::internal {

void ForgetEnding() {
  ending = false;
  endingExitCode = 0;
  ranStepCount = 0;
}

}  // namespace marvek::internal
