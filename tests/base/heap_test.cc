// SPDX-License-Identifier: MIT
// The heap: the counts of live blocks and bytes, resizing, reuse of released
// memory, the out-of-memory failure under an injected limit, and the
// failures for a release or resize the heap cannot accept. Failures end the
// process and are watched through the probe.
#include "base/heap.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <regex>
#include <string>
#include <vector>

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

// Sizes on both sides of each way a block can be held: the smallest, a size
// class boundary, the largest small block, whole pages, many pages.
const std::size_t kResizeSizes[] = {0, 1, 15, 16, 17, 80, 1023, 1024, 1025, 4095, 4096, 4097, 20000, 131040};

unsigned char Pattern(std::size_t i) { return static_cast<unsigned char>(i * 31 + 7); }

TEST(Heap, ResizeKeepsTheBytesBothSizesShareAndCountsTheNewSize) {
  HeapCounts start = CurrentHeapCounts();
  for (std::size_t from : kResizeSizes) {
    for (std::size_t to : kResizeSizes) {
      SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
      // A neighbour on each side: a resize must not spill into them.
      auto* before = static_cast<unsigned char*>(Allocate(from));
      auto* block = static_cast<unsigned char*>(Allocate(from));
      auto* after = static_cast<unsigned char*>(Allocate(from));
      for (std::size_t i = 0; i < from; ++i) {
        before[i] = 0xAA;
        block[i] = Pattern(i);
        after[i] = 0x55;
      }
      block = static_cast<unsigned char*>(Resize(block, from, to));
      EXPECT_EQ(CurrentHeapCounts().LiveBytes, start.LiveBytes + 2 * from + to);
      EXPECT_EQ(CurrentHeapCounts().LiveBlocks, start.LiveBlocks + 3);
      std::size_t kept = std::min(from, to);
      for (std::size_t i = 0; i < kept; ++i) ASSERT_EQ(block[i], Pattern(i)) << "byte " << i;
      for (std::size_t i = 0; i < to; ++i) block[i] = 0x11;  // the whole new size is usable
      for (std::size_t i = 0; i < from; ++i) {
        ASSERT_EQ(before[i], 0xAA) << "byte " << i << " before";
        ASSERT_EQ(after[i], 0x55) << "byte " << i << " after";
      }
      Release(block, to);  // only under the new size
      Release(before, from);
      Release(after, from);
    }
  }
  EXPECT_EQ(CurrentHeapCounts().LiveBytes, start.LiveBytes);
  EXPECT_EQ(CurrentHeapCounts().LiveBlocks, start.LiveBlocks);
}

// An array grown step by step, as a collection grows: every earlier item
// stays where the index says.
TEST(Heap, AnArrayGrownInStepsKeepsItsItems) {
  std::size_t count = 10;
  auto* items = static_cast<std::uint64_t*>(Allocate(count * sizeof(std::uint64_t)));
  for (std::size_t i = 0; i < count; ++i) items[i] = i * 0x9E3779B97F4A7C15ull;
  while (count < 16380) {
    std::size_t grown = count + 10;
    items = static_cast<std::uint64_t*>(
        Resize(items, count * sizeof(std::uint64_t), grown * sizeof(std::uint64_t)));
    for (std::size_t i = count; i < grown; ++i) items[i] = i * 0x9E3779B97F4A7C15ull;
    count = grown;
  }
  for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(items[i], i * 0x9E3779B97F4A7C15ull) << "item " << i;
  Release(items, count * sizeof(std::uint64_t));
}

// Far more live blocks than the table of live blocks first holds, released
// in another order than they were made: every block keeps its bytes and its
// size.
TEST(Heap, ManyLiveBlocksStayApartAndKeepTheirSizes) {
  HeapCounts start = CurrentHeapCounts();
  std::vector<std::pair<unsigned char*, std::size_t>> blocks;
  for (std::size_t i = 0; i < 40000; ++i) {
    std::size_t size = (i * 37) % 300;
    auto* block = static_cast<unsigned char*>(Allocate(size));
    for (std::size_t b = 0; b < size; ++b) block[b] = static_cast<unsigned char>(i + b);
    blocks.emplace_back(block, size);
  }
  EXPECT_EQ(CurrentHeapCounts().LiveBlocks, start.LiveBlocks + blocks.size());
  // Every third block first, then the rest.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < blocks.size(); i += 3) order.push_back(i);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i % 3 != 0) order.push_back(i);
  }
  for (std::size_t n = 0; n < order.size(); ++n) {
    std::size_t i = order[n];
    auto [block, size] = blocks[i];
    for (std::size_t b = 0; b < size; ++b)
      ASSERT_EQ(block[b], static_cast<unsigned char>(i + b)) << "block " << i;
    Release(block, size);
  }
  EXPECT_EQ(CurrentHeapCounts().LiveBlocks, start.LiveBlocks);
  EXPECT_EQ(CurrentHeapCounts().LiveBytes, start.LiveBytes);
}

// Blocks are kept in the table of live blocks, whose removals move later
// entries back; freed in shuffled orders, with new ones made between, every
// block must still be found under its own size (a miss ends the run with
// 204, so the work is done in a child that must exit 0).
TEST(Heap, ManyLargeBlocksFreedInRandomOrdersAreEachFoundAndReleased) {
  auto work = [] {
    HeapCounts start = CurrentHeapCounts();
    std::mt19937 random(20261224);
    for (int round = 0; round < 4; ++round) {
      std::vector<std::pair<unsigned char*, std::size_t>> blocks;
      for (std::size_t i = 0; i < 700; ++i) {
        std::size_t size = 1025 + (i * 977) % 20000;
        auto* block = static_cast<unsigned char*>(Allocate(size));
        block[0] = static_cast<unsigned char>(i);
        block[size - 1] = static_cast<unsigned char>(i >> 3);
        blocks.emplace_back(block, size);
      }
      std::shuffle(blocks.begin(), blocks.end(), random);
      for (std::size_t n = 0; n < blocks.size(); ++n) {
        auto [block, size] = blocks[n];
        Release(block, size);
        if (n % 5 == 0) Release(Allocate(4096 + n), 4096 + n);  // a new entry in the holes
      }
    }
    std::_Exit(CurrentHeapCounts().LiveBlocks == start.LiveBlocks &&
                       CurrentHeapCounts().LiveBytes == start.LiveBytes
                   ? 0
                   : 1);
  };
  EXPECT_EXIT(work(), ::testing::ExitedWithCode(0), "");
}

// Every size from 0 to 1024, side by side, is known exactly at its block,
// also after a resize to a size near it: each is released under its own.
TEST(Heap, EverySmallSizeIsKnownExactlyAtItsBlock) {
  auto work = [] {
    HeapCounts start = CurrentHeapCounts();
    std::vector<unsigned char*> blocks;
    for (std::size_t size = 0; size <= 1024; ++size)
      blocks.push_back(static_cast<unsigned char*>(Allocate(size)));
    for (std::size_t size = 1024 + 1; size-- > 0;) {
      std::size_t other = size % 16 == 0 ? (size == 0 ? 16 : size - 15) : (size + 15) / 16 * 16;
      Release(Resize(blocks[size], size, other), other);
    }
    std::_Exit(CurrentHeapCounts().LiveBlocks == start.LiveBlocks ? 0 : 1);
  };
  EXPECT_EXIT(work(), ::testing::ExitedWithCode(0), "");
}

// A release under a size the block was not made with, even a near one, or
// at an address inside a block, ends the run with 204.
TEST(Heap, AReleaseUnderANeighbouringSizeIsRefused) {
  struct Case {
    std::size_t Made;
    std::size_t Offset;  // from the block's start
    std::size_t Released;
  };
  const Case cases[] = {{0, 0, 1},
                        {1, 0, 0},
                        {16, 0, 15},
                        {16, 0, 17},
                        {17, 0, 16},
                        {17, 0, 18},
                        {250, 0, 256},
                        {256, 0, 250},
                        {256, 0, 255},
                        {1023, 0, 1024},
                        {1024, 0, 1023},
                        {1024, 0, 1009},
                        {17, 16, 1},
                        {256, 16, 16},
                        {256, 16, 240},
                        {1024, 16, 1024},
                        // Large blocks: a size of the same pages, and across a page.
                        {1025, 0, 1026},
                        {1026, 0, 1025},
                        {4096, 0, 4095},
                        {4096, 0, 4097},
                        {4097, 0, 4096},
                        {5000, 0, 5001},
                        {5000, 0, 4999},
                        {100000, 0, 99999},
                        {100000, 0, 100001},
                        {8192, 0, 16384}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Made) + " at +" + std::to_string(c.Offset) + " as " +
                 std::to_string(c.Released));
    auto work = [&c] {
      auto* block = static_cast<unsigned char*>(Allocate(c.Made));
      Release(block + c.Offset, c.Released);
      std::_Exit(0);
    };
    EXPECT_EXIT(work(), ::testing::ExitedWithCode(204), "");
  }
}

// However many large blocks are live (below, at and past every point where a
// table of them may have to grow), a release of an address the heap never
// handed out, or of the newest block under a neighbouring size, ends the run
// with 204, and at once: a child still running after ten seconds is
// stopped by its alarm and counts as a failure.
TEST(Heap, AnUnknownReleaseIsRefusedAtEveryNumberOfLiveLargeBlocks) {
  void* foreign = ::mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(foreign, MAP_FAILED);
  auto endsWith204 = [](auto release) {
    pid_t child = ::fork();
    if (child == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::alarm(10);
      release();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 204;
  };
  HeapCounts start = CurrentHeapCounts();
  std::vector<std::pair<void*, std::size_t>> blocks;
  for (std::size_t live = 0; live <= 1100; ++live) {
    ASSERT_TRUE(endsWith204([foreign] { Release(foreign, 8192); })) << live << " large blocks live";
    if (live > 0) {
      auto [block, size] = blocks.back();
      ASSERT_TRUE(endsWith204([block, size] { Release(block, size + 1); }))
          << live << " large blocks live, the newest released one byte larger";
    }
    std::size_t size = 2048 + live % 3 * 4096;
    blocks.emplace_back(Allocate(size), size);
  }
  for (auto [block, size] : blocks) Release(block, size);
  EXPECT_EQ(CurrentHeapCounts().LiveBlocks, start.LiveBlocks);
  ::munmap(foreign, 8192);
}

// Many blocks of one size (for the largest case, far more than the table of
// live blocks first holds), each released
// under its own size in another order than made; then as many again, handed
// out from what was released, and released too.
TEST(Heap, BlocksOverManyPiecesReleaseUnderTheirOwnSize) {
  struct Case {
    std::size_t Count;
    std::size_t Size;
  };
  const Case cases[] = {{3000, 256}, {20000, 0}, {2000, 1024}, {40000, 1024}, {5000, 24}};
  HeapCounts start = CurrentHeapCounts();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Count) + " of " + std::to_string(c.Size));
    for (int round = 0; round < 2; ++round) {
      std::vector<unsigned char*> blocks;
      for (std::size_t i = 0; i < c.Count; ++i) {
        auto* block = static_cast<unsigned char*>(Allocate(c.Size));
        if (c.Size > 0) block[0] = block[c.Size - 1] = static_cast<unsigned char>(i);
        blocks.push_back(block);
      }
      EXPECT_EQ(CurrentHeapCounts().LiveBlocks, start.LiveBlocks + c.Count);
      for (std::size_t i = 0; i < c.Count && c.Size > 0; ++i) {
        ASSERT_EQ(blocks[i][0], static_cast<unsigned char>(i)) << "block " << i;
        ASSERT_EQ(blocks[i][c.Size - 1], static_cast<unsigned char>(i)) << "block " << i;
      }
      std::vector<unsigned char*> sorted = blocks;
      std::sort(sorted.begin(), sorted.end());
      for (std::size_t i = 1; i < sorted.size(); ++i) {
        ASSERT_GE(sorted[i] - sorted[i - 1], static_cast<std::ptrdiff_t>(std::max<std::size_t>(c.Size, 1)));
      }
      // The odd ones first, then the even ones.
      for (std::size_t first : {std::size_t{1}, std::size_t{0}}) {
        for (std::size_t i = first; i < c.Count; i += 2) Release(blocks[i], c.Size);
      }
      EXPECT_EQ(CurrentHeapCounts().LiveBlocks, start.LiveBlocks);
      EXPECT_EQ(CurrentHeapCounts().LiveBytes, start.LiveBytes);
    }
  }
}

// A release of an address the heap never handed out is looked up in the
// table of live blocks and refused with 204 however full that table is:
// with as many live blocks as fill it to each point where it grows, and one
// on either side.
TEST(Heap, AReleaseOfAnUnknownAddressIsRefusedAtEveryTableSize) {
  std::vector<std::size_t> counts = {0, 1};
  for (std::size_t grows = 512; grows <= 65536; grows *= 2) {
    for (std::size_t n : {grows - 1, grows, grows + 1}) counts.push_back(n);
  }
  for (std::size_t count : counts) {
    SCOPED_TRACE(std::to_string(count) + " live blocks");
    auto work = [count] {
      std::vector<void*> blocks;
      for (std::size_t i = 0; i < count; ++i) blocks.push_back(Allocate(8));
      static char unknown[64];
      Release(unknown + 16, 16);
      std::_Exit(0);
    };
    EXPECT_EXIT(work(), ::testing::ExitedWithCode(204), "");
  }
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
      {"resize-limit", 203, "<before><first fits>"},
      {"resize-wrong-size", 204, ""},
      {"resize-released", 204, ""},
      {"allocation-count", 203, "<before><first fits>"},
      {"release-middle", 204, ""},
      {"release-unaligned", 204, ""},
      {"release-past-end", 204, ""},
      {"release-reused-other-size", 204, ""},
      {"release-stack", 204, ""},
      {"release-large-as-small", 204, ""},
      {"release-small-as-large", 204, ""},
      {"release-large-middle", 204, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    CliResult result = RunProbe({c.What});
    EXPECT_EQ(result.ExitCode, c.Number);
    std::string before = c.Before;
    ASSERT_EQ(result.Console.substr(0, before.size()), before) << result.Console;
    EXPECT_TRUE(std::regex_match(
        result.Console.substr(before.size()),
        std::regex("Runtime error " + std::to_string(c.Number) + " at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
        << result.Console;
  }
}

}  // namespace
}  // namespace marvek
