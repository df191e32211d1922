// SPDX-License-Identifier: MIT
// The reading library's byte source, over memory and over a file alike: a
// read is all of its bytes or a refusal, and never reaches past the end.
#include "reader/byte_source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "support/scratch_folder.h"

namespace marvek::reader {
namespace {

using testing::ScratchFolder;

const std::string kBytes = "0123456789abcdefghij";

class ByteSourceTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Made());
    source_ = std::make_unique<ByteSource>();
    if (GetParam()) {
      std::string path = folder_ / "bytes";
      testing::WriteWholeFile(path, kBytes);
      marvek_error error{};
      ASSERT_EQ(source_->OpenPath(path.c_str(), &error), MARVEK_OK) << error.message;
    } else {
      source_->OpenMemory(reinterpret_cast<const std::uint8_t*>(kBytes.data()), kBytes.size());
    }
  }

  // The bytes a read gives, or "refused" with its code and offset.
  std::string Read(std::int64_t offset, std::size_t count) {
    std::string buffer(count + 1, '#');  // one byte more, to show none is written past the count
    marvek_error error{};
    marvek_code code = source_->ReadAt(offset, buffer.data(), count, &error);
    if (code != MARVEK_OK) {
      EXPECT_EQ(buffer, std::string(count + 1, '#'));
      return "refused " + std::to_string(code) + " at " + std::to_string(error.offset);
    }
    EXPECT_EQ(buffer.back(), '#');
    buffer.pop_back();
    return buffer;
  }

  ScratchFolder folder_;
  std::unique_ptr<ByteSource> source_;
};

TEST_P(ByteSourceTest, ReadsUpToItsLastByteAndRefusesAnyByteBeyond) {
  EXPECT_EQ(source_->Size(), 20);
  EXPECT_EQ(Read(0, 20), kBytes);
  EXPECT_EQ(Read(19, 1), "j");
  EXPECT_EQ(Read(20, 0), "");
  EXPECT_EQ(Read(10, 10), "abcdefghij");
  EXPECT_EQ(source_->BytesRead(), 31u);
  const std::string refused = "refused " + std::to_string(MARVEK_E_IO) + " at ";
  EXPECT_EQ(Read(19, 2), refused + "19");
  EXPECT_EQ(Read(0, 21), refused + "0");
  EXPECT_EQ(Read(20, 1), refused + "20");
  EXPECT_EQ(Read(11, 10), refused + "11");
  EXPECT_EQ(Read(-1, 1), refused + "-1");
  EXPECT_EQ(source_->BytesRead(), 31u) << "a refused read hands out nothing";
}

INSTANTIATE_TEST_SUITE_P(MemoryAndFile, ByteSourceTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "File" : "Memory"); });

}  // namespace
}  // namespace marvek::reader
