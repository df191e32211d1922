// SPDX-License-Identifier: MIT
// The rewrite copies records through buffers smaller than a large record:
// a record that starts, ends or lies across any point of them comes out
// whole, and the compacted file is the one fresh stores of the last versions
// give.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "res_tool/rewrite.h"
#include "support/byte_string.h"
#include "support/resource_layout.h"
#include "support/scratch_folder.h"
#include "support/string_writer.h"

namespace marvek::testing {
namespace {

// The lines of version `version` of item `item`: many of 255 bytes, their
// count different for each, so that records end at ever other points of a
// buffer.
std::vector<std::string> LinesOf(int item, int version) {
  std::vector<std::string> lines;
  int count = 90 + 170 * item + 37 * version;
  for (int k = 0; k < count; ++k) {
    std::string line = "item " + std::to_string(item) + " version " + std::to_string(version) + " line " +
                       std::to_string(k) + " ";
    line.resize(255, static_cast<char>('a' + (item + version + k) % 26));
    lines.push_back(line);
  }
  return lines;
}

TEST(RewriteBlocksTest, RecordsLargerThanTheBuffersComeOutWhole) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Made());
  // Records of 23 KB to 400 KB: some smaller than a buffer, most larger.
  const int kItems = 9;
  const int kVersions = 3;
  std::string path = folder / "big.res";
  WriteWholeFile(path, PartOfVersions(kItems, 0, kVersions - 1, LinesOf));
  StringWriter err;
  EXPECT_EQ(RewriteResourceFile(path, KeyList(), err), 0) << err.Text();
  EXPECT_TRUE(ReadWholeFile(path) == PartOfVersions(kItems, kVersions - 1, kVersions - 1, LinesOf))
      << "not the compacted file";
}

}  // namespace
}  // namespace marvek::testing
