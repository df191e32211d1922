// SPDX-License-Identifier: MIT
// Exhausted memory, end to end: wherever in a run memory runs out, the run
// ends with failure 203 after its exit steps (the console text written
// before it stands in front of the message), or completes with exit code 0
// and the same files as a run without a limit. Never by a signal or an abort.
//
// Two ways to run out: an address-space limit on the process (RLIMIT_AS),
// swept from the smallest at which the program starts, and the heap's
// injected allocation limit, at every allocation count of a small run and
// at counts spread over the largest one.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "support/cli_runner.h"

namespace marvek::testing {
namespace {

std::string Text(int lines, int length) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    std::string line(static_cast<std::size_t>(length), static_cast<char>('a' + i % 26));
    text += line + "\r\n";
  }
  return text;
}

// The output paths of a run: a stream file, a new resource file, and a
// resource file that holds other items already.
struct RunKind {
  const char* Name;
  std::vector<std::string> Args;
  const char* Output;
  bool OutputExists;
};
const RunKind kRunKinds[] = {
    {"stream file", {"help"}, "help.STR", false},
    {"new resource file", {"help", "out.res", "Topic"}, "out.res", false},
    {"resource file with items", {"help", "out.res", "Topic"}, "out.res", true},
};

// A resource file holding three items, made by the program itself.
const std::string& ResourceFileWithItems() {
  static const std::string file = [] {
    std::string bytes;
    for (const char* key : {"First", "Second", "Topic"}) {
      CliCase run;
      run.Args = {"small", "out.res", key};
      run.Files = {{"small.TXT", std::string("line of ") + key + "\r\n"}};
      if (!bytes.empty()) run.Files["out.res"] = bytes;
      bytes = RunCli(run).FilesAfter["out.res"];
    }
    return bytes;
  }();
  return file;
}

CliCase CaseOf(const RunKind& kind, const std::string& text) {
  CliCase run;
  run.Args = kind.Args;
  run.Files = {{"help.TXT", text}};
  if (kind.OutputExists) run.Files[kind.Output] = ResourceFileWithItems();
  run.TimeoutSeconds = 60;
  return run;
}

// The message a failure 203 ends the console text with.
bool EndsWithFailure203(const std::string& console) {
  static const std::regex message("Runtime error 203 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n");
  constexpr std::size_t kLength = 33;
  return console.size() >= kLength && std::regex_match(console.substr(console.size() - kLength), message);
}

// Checks one limited run against the run without a limit; true when it
// completed.
bool CheckOutcome(const CliResult& result, const CliResult& unlimited, const RunKind& kind) {
  EXPECT_EQ(result.TermSignal, 0) << "ended by a signal";
  EXPECT_FALSE(result.TimedOut);
  EXPECT_EQ(result.ErrorOutput, "") << "something wrote to standard error";
  if (result.ExitCode == 0) {
    EXPECT_EQ(result.Console, unlimited.Console);
    EXPECT_TRUE(result.FilesAfter == unlimited.FilesAfter) << "files differ from the run without a limit";
    return true;
  }
  EXPECT_EQ(result.ExitCode, 203);
  EXPECT_TRUE(EndsWithFailure203(result.Console)) << result.Console.substr(0, 200);
  // Whatever was in the output file before is still there, or the whole
  // new output is; no half-written resource file.
  if (kind.OutputExists) {
    auto after = result.FilesAfter.find(kind.Output);
    bool whole = after != result.FilesAfter.end() && (after->second == ResourceFileWithItems() ||
                                                      after->second == unlimited.FilesAfter.at(kind.Output));
    EXPECT_TRUE(whole) << "the resource file is gone or was left half written";
  }
  return false;
}

std::string Describe(const CliResult& result) {
  if (result.TermSignal != 0) return "signal " + std::to_string(result.TermSignal);
  std::string text = "exit " + std::to_string(result.ExitCode);
  // The last progress text shown: "help.TXT (<n>)".
  std::size_t last = result.Console.rfind("TXT (");
  if (result.ExitCode == 203) {
    text += last == std::string::npos
                ? " before the first line"
                : " after line " + result.Console.substr(last + 5, result.Console.find(')', last) - last - 5);
  }
  return text;
}

constexpr rlim_t kKiB = 1024;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

TEST(MemoryLimits, AnAddressSpaceLimitEndsTheRunWith203OrNotAtAll) {
  // The sanitizer's shadow memory alone is far above any limit swept here.
  if (kAddressSanitizer) GTEST_SKIP() << "built with AddressSanitizer";
  const std::string text = Text(16000, 250);
  for (const RunKind& kind : kRunKinds) {
    SCOPED_TRACE(kind.Name);
    CliCase run = CaseOf(kind, text);
    CliResult unlimited = RunCli(run);
    ASSERT_EQ(unlimited.ExitCode, 0) << unlimited.Console.substr(0, 200);

    // Below the smallest limit the program does not start: the loader
    // cannot map the libraries.
    rlim_t limit = 1024 * kKiB;
    CliResult result;
    for (; limit < 64 * 1024 * kKiB; limit += 256 * kKiB) {
      run.Limits = {{RLIMIT_AS, limit}};
      result = RunCli(run);
      if (result.Console.rfind("Marvek", 0) == 0) break;
    }
    ASSERT_LT(limit, 64 * 1024 * kKiB) << "the program never started";
    std::printf("%s: RLIMIT_AS (KiB) -> outcome\n", kind.Name);
    int completedRuns = 0;
    for (; completedRuns < 4 && limit < 64 * 1024 * kKiB; limit += 256 * kKiB) {
      SCOPED_TRACE("RLIMIT_AS " + std::to_string(limit / kKiB) + " KiB");
      run.Limits = {{RLIMIT_AS, limit}};
      result = RunCli(run);
      std::printf("  %6lu  %s\n", static_cast<unsigned long>(limit / kKiB), Describe(result).c_str());
      if (CheckOutcome(result, unlimited, kind)) ++completedRuns;
    }
    EXPECT_EQ(completedRuns, 4) << "no limit below 64 MiB lets the run complete";
  }
}

// The run through the probe, with the allocation after the first `count`
// failing.
CliResult RunWithAllocationLimit(CliCase run, long count) {
  run.Args.insert(run.Args.begin(), std::to_string(count));
  run.Program = MARVEK_HEAP_LIMIT_PROBE;
  return RunCli(run);
}

TEST(MemoryLimits, EveryAllocationOfASmallRunCanFailAs203) {
  const std::string text = Text(25, 40) + Text(3, 255);
  for (const RunKind& kind : kRunKinds) {
    SCOPED_TRACE(kind.Name);
    CliCase run = CaseOf(kind, text);
    CliResult unlimited = RunCli(run);
    ASSERT_EQ(unlimited.ExitCode, 0);
    long count = 0;
    for (; count < 2000; ++count) {
      SCOPED_TRACE("allocation limit " + std::to_string(count));
      if (CheckOutcome(RunWithAllocationLimit(run, count), unlimited, kind)) break;
    }
    std::printf("%s: completes from %ld allocations on\n", kind.Name, count);
    EXPECT_GT(count, 28) << "each of the 28 lines needs an allocation";
    EXPECT_LT(count, 2000) << "the run never completed";
  }
}

TEST(MemoryLimits, AllocationsAcrossTheLargestRunCanFailAs203) {
  const std::string text = Text(16380, 255);
  const long counts[] = {0, 1, 5, 20, 100, 1000, 8000, 16000, 16380, 16400, 16500, 17000, 18000, 20000};
  for (const RunKind& kind : kRunKinds) {
    SCOPED_TRACE(kind.Name);
    CliCase run = CaseOf(kind, text);
    CliResult unlimited = RunCli(run);
    ASSERT_EQ(unlimited.ExitCode, 0);
    std::printf("%s: allocation limit -> outcome\n", kind.Name);
    bool completed = false;
    for (long count : counts) {
      SCOPED_TRACE("allocation limit " + std::to_string(count));
      CliResult result = RunWithAllocationLimit(run, count);
      std::printf("  %6ld  %s\n", count, Describe(result).c_str());
      completed = CheckOutcome(result, unlimited, kind);
    }
    EXPECT_TRUE(completed) << "the largest count lets the run complete";
  }
}

}  // namespace
}  // namespace marvek::testing
