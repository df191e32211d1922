// SPDX-License-Identifier: MIT
// Support shared by the fuzz targets.
//
// A run-time failure ends the run through its exit steps. Inside a fuzz
// target that would end the fuzzer, so each input runs under an exit step
// that jumps back to the target: the specified failures of hostile data
// (203, 212, 213, 214) count as a clean end of that input; any other ending
// is a finding and aborts.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/heap.h"
#include "streams/stream.h"

namespace marvek::fuzzing {

// The input as bytes, with every streamable type registered (once per
// process) for the run over it.
std::string TakeInput(const std::uint8_t* data, std::size_t size);

// The jump target of the current input; armed by ArmEnding.
extern std::jmp_buf endingTarget;
void ArmEnding();
void DisarmEnding();
// Called after the jump back: aborts unless the failure is one hostile data
// may cause.
void JudgeEnding();
// The exit code with which the last input's run ended; 0 when it did not.
int LastEnding();

// A file of this process in a scratch folder of its own, holding bytes; the
// name fits the 79-byte file names of the system.
std::string WriteScratchFile(const char* suffix, const std::string& bytes);

[[noreturn]] void Finding(const char* what);

// Declared right after the object that owns stream (a ResourceFile), in the
// same scope: when the scope ends the owner destroys the stream as usual; a
// run-time failure jumps past both destructors, and the guard destroys the
// stream then, so that the bytes it holds are not left behind.
class OwnedStream {
 public:
  explicit OwnedStream(Stream* stream);
  ~OwnedStream();
  OwnedStream(const OwnedStream&) = delete;
  OwnedStream& operator=(const OwnedStream&) = delete;

 private:
  Stream* stream_;
};

// After an input whose run did not end: the heap holds what it held before.
void CheckHeapBalanced(const HeapCounts& before);

}  // namespace marvek::fuzzing

// Runs body for one input; a specified run-time failure ends it cleanly.
#define MARVEK_FUZZ_GUARDED(body)                       \
  do {                                                  \
    ::marvek::fuzzing::ArmEnding();                     \
    if (setjmp(::marvek::fuzzing::endingTarget) == 0) { \
      body;                                             \
      ::marvek::fuzzing::DisarmEnding();                \
    } else {                                            \
      ::marvek::fuzzing::JudgeEnding();                 \
    }                                                   \
  } while (0)

// Runs body for one input under the guard and checks the heap afterwards.
#define MARVEK_FUZZ_ONE_INPUT(body)                                  \
  do {                                                               \
    ::marvek::HeapCounts heapBefore = ::marvek::CurrentHeapCounts(); \
    MARVEK_FUZZ_GUARDED(body);                                       \
    ::marvek::fuzzing::CheckHeapBalanced(heapBefore);                \
  } while (0)

// The entry point of a target whose every input goes, as bytes with every
// type registered, to oneInput(const std::string&) under the guard, the heap
// checked afterwards.
#define MARVEK_FUZZ_TARGET(oneInput)                                                  \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { \
    std::string input = ::marvek::fuzzing::TakeInput(data, size);                     \
    MARVEK_FUZZ_ONE_INPUT(oneInput(input));                                           \
    return 0;                                                                         \
  }
