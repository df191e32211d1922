// SPDX-License-Identifier: MIT
// The rewrite reads its file in large sequential blocks and writes the new
// one in large writes: the host calls of a compaction do not grow with the
// number of records, and the file it leaves is the compacted one.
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

// A part of `items` keys, each stored `versions` times in turn (every key's
// first version, then every key's second, ...), as stores one after another
// leave it; the index names each key's last version.
std::string PartOfVersions(int items, int versions) {
  std::string records;
  std::vector<std::pair<long long, long long>> last(static_cast<std::size_t>(items));
  for (int v = 0; v < versions; ++v) {
    for (int i = 0; i < items; ++i) {
      std::string record = StringListRecord({"item " + std::to_string(i) + " version " + std::to_string(v)});
      last[static_cast<std::size_t>(i)] = {12 + static_cast<long long>(records.size()),
                                           static_cast<long long>(record.size())};
      records += record;
    }
  }
  long long indexAt = 12 + static_cast<long long>(records.size());
  std::string index = Le16(items) + Le16((items + 7) / 8 * 8) + Le16(8);
  for (int i = 0; i < items; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "K%05d", i);
    index += Le32(last[static_cast<std::size_t>(i)].first) + Le32(last[static_cast<std::size_t>(i)].second) +
             std::string(1, '\x06') + key;
  }
  index.push_back('\0');
  long long partSize = indexAt + static_cast<long long>(index.size());
  return "FBPR" + Le32(partSize) + Le32(indexAt) + records + index + "FBBL" + Le32(partSize + 8);
}

TEST(RewriteCallsTest, ACompactionReadsAndWritesInLargeBlocksNotPerRecord) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Made());
  const int kItems = 3000;
  std::string original = PartOfVersions(kItems, 4);
  std::string expected = PartOfVersions(kItems, 1);
  // The last versions, in place of the first ones, are what stays.
  for (int i = 0; i < kItems; ++i) {
    std::string from = "item " + std::to_string(i) + " version 0";
    std::string to = "item " + std::to_string(i) + " version 3";
    expected.replace(expected.find(from), from.size(), to);
  }
  std::string path = folder / "out.res";
  WriteWholeFile(path, original);
  SetFileFaultPlan({});
  // A rule that matches no file makes the seam count every call.
  ASSERT_TRUE(AddFileFault({.Call = FileCall::Any, .PathEnd = "/no such file"}));
  StringWriter err;
  EXPECT_EQ(RewriteResourceFile(path, KeyList(), err), 0) << err.Text();
  long reads = FileCallsCounted(FileCall::Read);
  long seeks = FileCallsCounted(FileCall::Seek);
  long writes = FileWritesCounted();
  EXPECT_TRUE(ReadWholeFile(path) == expected) << "not the compacted file";
  // 3000 records and 3000 index entries; a few calls per 64 KiB of file.
  EXPECT_LT(reads, 100) << "reads";
  EXPECT_LT(seeks, 100) << "seeks";
  EXPECT_LT(writes, 20) << "writes";
  SetFileFaultPlan({});
}

}  // namespace
}  // namespace marvek::testing
