// SPDX-License-Identifier: MIT
// The ending of a run: the failure message and its place, the exit steps and
// the exit codes. Endings end the process, so they are watched from outside
// through the runtime probe, run as a child with its console to a file or a
// terminal.
#include "base/run_end.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "base/heap.h"
#include "base/runtime_probe.h"
#include "support/cli_runner.h"
#include "support/process_state.h"

namespace marvek {
namespace {

using testing::CliResult;
using testing::ConsoleKind;

const ConsoleKind kConsoles[] = {ConsoleKind::File, ConsoleKind::Terminal};
const char* KindName(ConsoleKind kind) { return kind == ConsoleKind::File ? "file" : "terminal"; }

TEST(FailureMessage, DigitsStandOverTheZerosFromTheRight) {
  struct Case {
    int Number;
    FailurePlace Place;
    const char* Expected;
  };
  const Case cases[] = {
      {214, {0x0001, 0x001A}, "Runtime error 214 at 0001:001A.\r\n"},
      {5, {0x0000, 0x0000}, "Runtime error 005 at 0000:0000.\r\n"},
      {42, {0x00AB, 0x0C0D}, "Runtime error 042 at 00AB:0C0D.\r\n"},
      {203, {0xFFFF, 0xFFFF}, "Runtime error 203 at FFFF:FFFF.\r\n"},
      {216, {0xBEEF, 0xF00D}, "Runtime error 216 at BEEF:F00D.\r\n"},
      // Each field keeps its width: only its lowest digits are shown.
      {1234, {0x0000, 0x0010}, "Runtime error 234 at 0000:0010.\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FailureMessage(c.Number, c.Place), c.Expected) << c.Number;
    char text[kFailureMessageLength];
    std::size_t length = FormatFailureMessage(c.Number, c.Place, text);
    EXPECT_EQ(std::string(text, length), c.Expected) << c.Number;
  }
}

__attribute__((noinline)) void AFunctionOfTheImage() {}

TEST(FailurePlace, AnAddressInsideTheImageIsItsOffsetThere) {
  auto inside = reinterpret_cast<std::uintptr_t>(&AFunctionOfTheImage);
  FailurePlace place = PlaceOfAddress(inside);
  EXPECT_FALSE(place.CodeUnit == 0xFFFF && place.Offset == 0xFFFF);
  // One byte further is one offset further (or the next code unit).
  FailurePlace next = PlaceOfAddress(inside + 1);
  std::uint32_t here = (std::uint32_t{place.CodeUnit} << 16) | place.Offset;
  std::uint32_t there = (std::uint32_t{next.CodeUnit} << 16) | next.Offset;
  EXPECT_EQ(there, here + 1);
}

TEST(FailurePlace, AnAddressOutsideTheImageIsFFFFFFFF) {
  void* heapBlock = Allocate(8);
  int onTheStack = 0;
  const std::uintptr_t outside[] = {
      0,
      1,
      reinterpret_cast<std::uintptr_t>(heapBlock),
      reinterpret_cast<std::uintptr_t>(&onTheStack),
      ~std::uintptr_t{0},
  };
  for (std::uintptr_t address : outside) {
    FailurePlace place = PlaceOfAddress(address);
    EXPECT_EQ(place.CodeUnit, 0xFFFF) << std::hex << address;
    EXPECT_EQ(place.Offset, 0xFFFF) << std::hex << address;
    EXPECT_EQ(FailureMessage(216, place), "Runtime error 216 at FFFF:FFFF.\r\n");
  }
  Release(heapBlock, 8);
}

TEST(RunFailure, TheMessageFollowsTheBufferedOutputAndTheNumberIsTheExitCode) {
  struct Case {
    const char* Number;
    int ExitCode;
    const char* Shown;
  };
  const Case cases[] = {{"214", 214, "214"}, {"203", 203, "203"}, {"7", 7, "007"}, {"42", 42, "042"}};
  for (ConsoleKind kind : kConsoles) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(KindName(kind)) + " " + c.Number);
      CliResult result = RunProbe({"fail", c.Number}, kind);
      EXPECT_EQ(result.ExitCode, c.ExitCode);
      const std::string before = "text before the failure\r\n";
      ASSERT_EQ(result.Console.substr(0, before.size()), before) << result.Console;
      std::string message = result.Console.substr(before.size());
      EXPECT_TRUE(std::regex_match(message, std::regex(std::string("Runtime error ") + c.Shown +
                                                       " at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
          << message;
      EXPECT_EQ(result.ErrorOutput, "");
    }
  }
}

TEST(RunFailure, ThePlaceOfACallInTheProgramIsInsideTheImage) {
  CliResult result = RunProbe({"fail", "214"});
  EXPECT_EQ(result.ExitCode, 214);
  EXPECT_TRUE(
      std::regex_search(result.Console, std::regex("Runtime error 214 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n$")))
      << result.Console;
  EXPECT_EQ(result.Console.find("FFFF:FFFF"), std::string::npos) << result.Console;
}

TEST(EndRun, EndsWithTheCodeAndNoMessage) {
  struct Case {
    const char* Code;
    int ExitCode;
  };
  for (ConsoleKind kind : kConsoles) {
    for (Case c : {Case{"0", 0}, Case{"1", 1}, Case{"255", 255}, Case{"257", 1}}) {
      SCOPED_TRACE(std::string(KindName(kind)) + " " + c.Code);
      CliResult result = RunProbe({"end", c.Code}, kind);
      EXPECT_EQ(result.ExitCode, c.ExitCode);
      EXPECT_EQ(result.Console, "text before the end\r\n");
    }
  }
}

TEST(ExitSteps, RunNewestFirstEachOnceBeforeTheConsoleIsClosed) {
  // C replaced B, B replaced A, A replaced the runtime's own step, which
  // writes out the buffered console text last.
  CliResult steps = RunProbe({"steps"});
  EXPECT_EQ(steps.ExitCode, 0);
  EXPECT_EQ(steps.Console, "[C][B][A]<console>");

  // A step registered twice remembers itself as the step it replaced and
  // registers itself again when it runs: it still runs once, and the ending
  // comes to its end instead of going round for ever.
  CliResult twice = RunProbe({"step-twice"});
  EXPECT_FALSE(twice.TimedOut);
  EXPECT_EQ(twice.ExitCode, 0);
  EXPECT_EQ(twice.Console, "[T1]");
}

TEST(ExitSteps, AFailureInsideAStepStartsTheEndingOverWithItsNumber) {
  CliResult result = RunProbe({"step-fails"});
  EXPECT_EQ(result.ExitCode, 213);
  // The failing step had registered A again: A and the runtime's step run,
  // then the message of the new failure follows.
  ASSERT_EQ(result.Console.substr(0, 15), "[F][A]<console>") << result.Console;
  EXPECT_TRUE(std::regex_match(result.Console.substr(15),
                               std::regex("Runtime error 213 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
      << result.Console;
}

TEST(ExitSteps, ThePendingInputOutputErrorIsClearedBeforeEachStep) {
  // While the error of a failed open is pending console text is dropped; the
  // step's own text is written, the error being cleared before it runs.
  CliResult result = RunProbe({"pending"});
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(result.Console, "<kept>[step text]");
}

// A harness that leaves each ending by jumping out of an exit step must be
// able to end the next run as well: forgetting the ending clears its state
// and the steps counted as run, so the same step runs at the next ending.
std::jmp_buf leftEnding;
void JumpOutOfTheEnding() { std::longjmp(leftEnding, 1); }

bool EndThroughTheJump(int exitCode) {
  if (setjmp(leftEnding) != 0) return true;
  RegisterExitStep(JumpOutOfTheEnding);
  EndRun(exitCode);
}

TEST(ForgottenEndingDeathTest, TheNextEndingRunsTheSameStepAgain) {
  EXPECT_EXIT(
      {
        bool first = EndThroughTheJump(7) && RunIsEnding() && EndingExitCode() == 7;
        internal::ForgetEnding();
        bool forgotten = !RunIsEnding() && EndingExitCode() == 0;
        bool second = EndThroughTheJump(9) && RunIsEnding() && EndingExitCode() == 9;
        std::fprintf(stderr, "first %d forgotten %d second %d\n", first, forgotten, second);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "^first 1 forgotten 1 second 1");
}

}  // namespace
}  // namespace marvek
