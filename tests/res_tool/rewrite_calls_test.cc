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
