// SPDX-License-Identifier: MIT
// Processor faults, an exhausted stack and the console interrupt reach the
// same ending as RunFailure and EndRun: exit steps first (the buffered
// console text comes out), then the message, then the exit code.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "base/runtime_probe.h"
#include "support/cli_runner.h"

namespace marvek {
namespace {

using testing::CliResult;

void ExpectFailure(const CliResult& result, int number, const std::string& before = "") {
  EXPECT_FALSE(result.TimedOut);
  EXPECT_EQ(result.TermSignal, 0) << "ended by the signal itself, not by the ending";
  EXPECT_EQ(result.ExitCode, number);
  ASSERT_EQ(result.Console.substr(0, before.size()), before) << result.Console;
  std::string message = result.Console.substr(before.size());
  EXPECT_TRUE(std::regex_match(
      message, std::regex("Runtime error " + std::to_string(number) + " at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
      << message;
  // The faulting instruction lies in the probe's own code.
  EXPECT_EQ(message.find("FFFF:FFFF"), std::string::npos) << message;
}

TEST(ProcessorFaults, AnAccessOutsideTheProgramsMemoryIs216) { ExpectFailure(RunProbe({"segv"}), 216); }

TEST(ProcessorFaults, ABusErrorIs216Too) { ExpectFailure(RunProbe({"bus"}), 216); }

TEST(ProcessorFaults, ADivisionByZeroIs200) { ExpectFailure(RunProbe({"fpe"}), 200); }

TEST(ProcessorFaults, AnExhaustedStackIs202) {
  CliResult result = RunProbe({"recurse"});
  EXPECT_FALSE(result.TimedOut);
  EXPECT_EQ(result.TermSignal, 0);
  EXPECT_EQ(result.ExitCode, 202);
  EXPECT_TRUE(
      std::regex_match(result.Console, std::regex("Runtime error 202 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
      << result.Console;
}

TEST(ConsoleInterrupt, EndsTheRunAt255WithNoMessageAfterTheExitSteps) {
  // The interrupt is noted; the next operating-system call is not made and
  // the run ends there. The exit steps still write out the buffered text.
  CliResult result = RunProbe({"interrupt"});
  EXPECT_EQ(result.TermSignal, 0);
  EXPECT_EQ(result.ExitCode, 255);
  EXPECT_EQ(result.Console, "<buffered>");
}

}  // namespace
}  // namespace marvek
