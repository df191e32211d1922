// SPDX-License-Identifier: MIT
// How every run ends.
//
// All endings go one way: the exit steps run, newest first, each at most
// once; a run-time failure then writes its message in one write to standard
// output; the process ends with the low 8 bits of the number as exit code.
//
// Failure message: "Runtime error NNN at UUUU:OOOO." CR LF, the failure
// number in decimal and the failure place in upper-case hex, each written
// over the zeros of the pattern from the right. The place is the offset of
// the calling (or faulting) instruction inside the program image: code unit
// = bits 16-31, offset = bits 0-15; FFFF:FFFF when it lies outside the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace marvek {

// An exit step. A module registers one during start-up and gets back the
// step registered before it; when its step runs it does its own work and
// then registers that earlier step again, so the chain goes on. A step runs
// at most once per ending: one registered again after it ran is skipped.
using ExitStep = void (*)();
ExitStep RegisterExitStep(ExitStep step);

// Ends the run without a message.
[[noreturn]] void EndRun(int exitCode);

// Ends the run as the signal's default action does (SIGPIPE: killed by
// it), after the exit steps; exit code 128 + the number should the signal
// not end the process.
[[noreturn]] void EndRunBySignal(int signalNumber);

// For a program whose every failure ends with a message of its own on
// standard error and one exit code (marvek-res: "marvek-res: ..." and exit
// code 1): a run-time failure then writes, after the exit steps,
//   PROGRAM: stopped by run-time failure NNN (what it means) at UUUU:OOOO;
//   no file is changed
// on one line to standard error instead of its message on standard output,
// and the process ends with exitCode. program must outlive the run.
void EndFailuresAs(const char* program, int exitCode);

// Ends the run with the failure message; the place is the caller's.
[[noreturn]] void RunFailure(int failureNumber);

// Ends the run with the failure message at a given code address.
[[noreturn]] void RunFailureAt(int failureNumber, std::uintptr_t codeAddress);

// The calling instruction of the function using it: one byte before the
// return address, so that a call at the very end of a function (a call that
// does not return) is still placed inside that function.
#define FailureCaller() (reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)) - 1)

struct FailurePlace {
  std::uint16_t CodeUnit = 0xFFFF;
  std::uint16_t Offset = 0xFFFF;
};
FailurePlace PlaceOfAddress(std::uintptr_t codeAddress);

// "Runtime error 214 at 0001:001A." followed by CR LF.
std::string FailureMessage(int failureNumber, FailurePlace place);

// The same message in a caller's buffer, without touching the heap (the
// ending may run inside a fault handler); returns its length.
constexpr std::size_t kFailureMessageLength = 33;
std::size_t FormatFailureMessage(int failureNumber, FailurePlace place, char (&text)[kFailureMessageLength]);

// True once an ending has begun; console interrupts are then not acted on.
bool RunIsEnding();

// The exit code of the ending under way (0 before any ending), for an exit
// step that needs to know how the run ends.
int EndingExitCode();

}  // namespace marvek
