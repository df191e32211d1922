// The heap: the counts of live blocks and bytes, the out-of-memory failure
// under an injected limit, and the failures for a release the heap cannot
// accept. Failures end the process and are watched through the probe.
#include "base/heap.h"

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/runtime_probe.h"
#include "support/cli_runner.h"

namespace marvek {
namespace {

using testing::CliResult;

TEST(Heap, CountsLiveBlocksAndBytes) {
  HeapCounts start = CurrentHeapCounts();
  void* a = Allocate(10);
  void* b = Allocate(300);
  void* empty = Allocate(0);
  HeapCounts during = CurrentHeapCounts();
  EXPECT_EQ(during.LiveBlocks, start.LiveBlocks + 3);
  EXPECT_EQ(during.LiveBytes, start.LiveBytes + 310);
  EXPECT_NE(a, b);
  EXPECT_NE(empty, nullptr);
  EXPECT_NE(empty, a);

  Release(b, 300);
  HeapCounts afterOne = CurrentHeapCounts();
  EXPECT_EQ(afterOne.LiveBlocks, start.LiveBlocks + 2);
  EXPECT_EQ(afterOne.LiveBytes, start.LiveBytes + 10);

  Release(a, 10);
  Release(empty, 0);
  HeapCounts end = CurrentHeapCounts();
  EXPECT_EQ(end.LiveBlocks, start.LiveBlocks);
  EXPECT_EQ(end.LiveBytes, start.LiveBytes);
}

TEST(Heap, BlocksAreUsableAndApart) {
  std::vector<unsigned char*> blocks;
  for (std::size_t size = 1; size <= 64; ++size) {
    auto* block = static_cast<unsigned char*>(Allocate(size));
    for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<unsigned char>(size);
    blocks.push_back(block);
  }
  for (std::size_t size = 1; size <= 64; ++size) {
    unsigned char* block = blocks[size - 1];
    for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(block[i], size) << "block of " << size;
    Release(block, size);
  }
}

TEST(Heap, ALimitLetsAllocationsUpToItAndLiftingItLetsMore) {
  HeapCounts start = CurrentHeapCounts();
  SetHeapLimit(start.LiveBytes + 100);
  void* fits = Allocate(100);  // exactly up to the limit
  SetHeapLimit(0);
  void* more = Allocate(1000);
  Release(more, 1000);
  Release(fits, 100);
  EXPECT_EQ(CurrentHeapCounts().LiveBytes, start.LiveBytes);
}

TEST(Heap, FailuresEndTheRunWithTheirNumberAndMessage) {
  struct Case {
    const char* What;
    int Number;
    const char* Before;  // console text written before the failure
  };
  const Case cases[] = {
      {"heap-limit", 203, "<before><first fits>"},
      {"double-release", 204, ""},
      {"wrong-size", 204, ""},
      {"foreign-release", 204, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    CliResult result = RunProbe({c.What});
    EXPECT_EQ(result.ExitCode, c.Number);
    std::string before = c.Before;
    ASSERT_EQ(result.Console.substr(0, before.size()), before) << result.Console;
    EXPECT_TRUE(std::regex_match(result.Console.substr(before.size()),
                                 std::regex("Runtime error " + std::to_string(c.Number) +
                                            " at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
        << result.Console;
  }
}

}  // namespace
}  // namespace marvek
