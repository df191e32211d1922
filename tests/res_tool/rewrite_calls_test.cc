// SPDX-License-Identifier: MIT
// The rewrite reads its file in large sequential blocks and writes the new
// one in large writes: where the live records lie together the host calls
// of a compaction do not grow with their number; where they lie scattered
// each is read once, in file order, with a read of its own bytes only; and
// the file it leaves is the compacted one.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/os_calls.h"
#include "res_tool/compaction.h"
#include "res_tool/rewrite.h"
#include "support/byte_string.h"
#include "support/resource_layout.h"
#include "support/scratch_folder.h"
#include "support/string_writer.h"

namespace marvek::testing {
namespace {

// One line a record, naming its item and version.
std::vector<std::string> OneLineOf(int item, int version) {
  return {"item " + std::to_string(item) + " version " + std::to_string(version)};
}

TEST(RewriteCallsTest, ACompactionReadsAndWritesInLargeBlocksNotPerRecord) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Made());
  const int kItems = 3000;
  std::string original = PartOfVersions(kItems, 0, 3, OneLineOf);
  // The last versions are what stays.
  std::string expected = PartOfVersions(kItems, 3, 3, OneLineOf);
  std::string path = folder / "out.res";
  WriteWholeFile(path, original);
  ClearFileFaults();
  // A rule that matches no file makes the seam count every call.
  ASSERT_TRUE(AddFileFault({.Call = FileCall::Any, .PathEnd = "/no such file"}));
  StringWriter err;
  EXPECT_EQ(RewriteResourceFile(path, KeyList(), err), 0) << err.Text();
  long reads = FileCallsCounted(FileCall::Read);
  long seeks = FileCallsCounted(FileCall::Seek);
  long writes = FileCallsCounted(FileCall::Write);
  EXPECT_TRUE(ReadWholeFile(path) == expected) << "not the compacted file";
  // 3000 records and 3000 index entries; a few calls per 64 KiB of file.
  EXPECT_LT(reads, 100) << "reads";
  EXPECT_LT(seeks, 100) << "seeks";
  EXPECT_LT(writes, 20) << "writes";
  ClearFileFaults();
}

// A part of the stores given (item, version) in order, as stores one after
// another leave it: records of lineCount long lines each.
std::string PartOfLongStores(int items, const std::vector<std::pair<int, int>>& stores, int lineCount) {
  return PartOfStores(items, stores, [lineCount](int item, int version) {
    std::vector<std::string> lines;
    for (int l = 0; l < lineCount; ++l)
      lines.push_back(OneLineOf(item, version)[0] + std::string(230, static_cast<char>('a' + l % 26)));
    return lines;
  });
}

struct ReadsSeen {
  long Reads = 0;
  long long Bytes = 0;
};

void CountReads(const FileCallEvent& event, void* context) {
  auto& seen = *static_cast<ReadsSeen*>(context);
  if (event.Call != FileCall::Read || event.Result <= 0) return;
  ++seen.Reads;
  seen.Bytes += event.Result;
}

TEST(RewriteCallsTest, ScatteredRecordsAreEachReadOnceWithAReadOfTheirOwnBytes) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Made());
  // Round r stores the items whose number modulo kRounds is r or more, so
  // item i is stored last in round i % kRounds: the live records of a round
  // lie apart, with (kRounds - 1 - r) dead records of about 14 KB between
  // them, more than the gap a read spans in all but the last three rounds.
  const int kItems = 64;
  const int kRounds = 16;
  const int kLines = 60;
  std::vector<std::pair<int, int>> stores;
  for (int r = 0; r < kRounds; ++r) {
    for (int i = 0; i < kItems; ++i) {
      if (i % kRounds >= r) stores.emplace_back(i, r);
    }
  }
  std::string original = PartOfLongStores(kItems, stores, kLines);
  std::vector<std::pair<int, int>> last;
  for (int i = 0; i < kItems; ++i) last.emplace_back(i, i % kRounds);
  std::string expected = PartOfLongStores(kItems, last, kLines);
  std::string path = folder / "out.res";
  WriteWholeFile(path, original);
  ClearFileFaults();
  ReadsSeen seen;
  WatchFileCalls(&CountReads, &seen);
  StringWriter err;
  EXPECT_EQ(RewriteResourceFile(path, KeyList(), err), 0) << err.Text();
  WatchFileCalls(nullptr, nullptr);
  ClearFileFaults();
  EXPECT_TRUE(ReadWholeFile(path) == expected) << "not the compacted file";
  // The header walk and the index in blocks of up to 32 KiB; then the live
  // records, each once, the dead ones only where they lie closer than
  // 32 KiB between two live ones (in the last three rounds).
  auto live = static_cast<long long>(expected.size());
  long long joined = 3LL * (kItems / kRounds) * 32768;
  EXPECT_LT(seen.Bytes, live + 2 * 32768 + joined) << "bytes read of a file of " << original.size();
  EXPECT_LE(seen.Reads, kItems + 10);
}

}  // namespace
}  // namespace marvek::testing
