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

// A part of `items` keys stored in turn from version `first` to `last`;
// the index names each key's last version.
std::string PartOfVersions(int items, int first, int last) {
  std::string records;
  std::vector<std::pair<long long, long long>> newest(static_cast<std::size_t>(items));
  for (int v = first; v <= last; ++v) {
    for (int i = 0; i < items; ++i) {
      std::string record = StringListRecord(LinesOf(i, v));
      newest[static_cast<std::size_t>(i)] = {12 + static_cast<long long>(records.size()),
                                             static_cast<long long>(record.size())};
      records += record;
    }
  }
  long long indexAt = 12 + static_cast<long long>(records.size());
  std::string index = Le16(items) + Le16((items + 7) / 8 * 8) + Le16(8);
  for (int i = 0; i < items; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "K%05d", i);
    index += Le32(newest[static_cast<std::size_t>(i)].first) +
             Le32(newest[static_cast<std::size_t>(i)].second) + std::string(1, '\x06') + key;
  }
  index.push_back('\0');
  long long partSize = indexAt + static_cast<long long>(index.size());
  return "FBPR" + Le32(partSize) + Le32(indexAt) + records + index + "FBBL" + Le32(partSize + 8);
}

TEST(RewriteBlocksTest, RecordsLargerThanTheBuffersComeOutWhole) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Made());
  // Records of 23 KB to 400 KB: some smaller than a buffer, most larger.
  const int kItems = 9;
  const int kVersions = 3;
  std::string path = folder / "big.res";
  WriteWholeFile(path, PartOfVersions(kItems, 0, kVersions - 1));
  StringWriter err;
  EXPECT_EQ(RewriteResourceFile(path, KeyList(), err), 0) << err.Text();
  EXPECT_TRUE(ReadWholeFile(path) == PartOfVersions(kItems, kVersions - 1, kVersions - 1))
      << "not the compacted file";
}

}  // namespace
}  // namespace marvek::testing
