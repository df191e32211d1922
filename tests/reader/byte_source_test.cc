// SPDX-License-Identifier: MIT
// The reading library's byte source, over memory, over a file and over a
// caller's reader alike: a read is all of its bytes or a refusal, and never
// reaches past the end.
#include "reader/byte_source.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "marvek/marvek.h"
#include "reader/fault.h"
#include "support/file_faults.h"
#include "support/registered_types.h"
#include "support/scratch_folder.h"
#include "support/stored_files.h"

namespace marvek::reader {
namespace {

using testing::ScratchFolder;

const std::string kBytes = "0123456789abcdefghij";

enum class Kind { Memory, File, CallersReader };

// A caller's reader over kBytes, as a tool hands over its own stream.
bool ReadBytes(void* context, std::int64_t offset, std::uint8_t* bytes, std::size_t count) {
  const auto& held = *static_cast<const std::string*>(context);
  std::memcpy(bytes, held.data() + offset, count);
  return true;
}

class ByteSourceTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Made());
    source_ = std::make_unique<ByteSource>();
    if (GetParam() == Kind::CallersReader) {
      source_->OpenReader(formats::ByteReader{ReadBytes, const_cast<std::string*>(&kBytes),
                                              static_cast<std::int64_t>(kBytes.size())});
    } else if (GetParam() == Kind::File) {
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

INSTANTIATE_TEST_SUITE_P(MemoryAndFile, ByteSourceTest, ::testing::Values(Kind::Memory, Kind::File),
                         [](const auto& info) {
                           return std::string(info.param == Kind::File ? "File" : "Memory");
                         });
INSTANTIATE_TEST_SUITE_P(CallersReader, ByteSourceTest, ::testing::Values(Kind::CallersReader),
                         [](const auto&) { return std::string("Reader"); });

// A caller's reader that fails: the read is refused with the errno the
// reader left, nothing is counted as read, and the source asks again on the
// next read instead of remembering the failure.
TEST(CallersReaderTest, AFailingReadIsAnIoErrorWithTheReadersErrno) {
  struct Failing {
    int Calls = 0;
    int Error = EIO;
  } failing;
  auto read = [](void* context, std::int64_t, std::uint8_t*, std::size_t) {
    auto& self = *static_cast<Failing*>(context);
    ++self.Calls;
    errno = self.Error;
    return false;
  };
  ByteSource source;
  source.OpenReader(formats::ByteReader{read, &failing, 100});
  std::uint8_t buffer[8];
  for (int error : {EIO, 0}) {
    failing.Error = error;
    marvek_error err{};
    EXPECT_EQ(source.ReadAt(40, buffer, sizeof buffer, &err), MARVEK_E_IO);
    EXPECT_EQ(err.offset, 40);
    EXPECT_EQ(err.system_error, error);
    EXPECT_STREQ(err.message, error == EIO ? "reading 8 bytes at offset 40 failed: Input/output error"
                                           : "reading 8 bytes at offset 40 failed: the data ended early");
  }
  EXPECT_EQ(failing.Calls, 2);
  EXPECT_EQ(source.BytesRead(), 0u);
  marvek_error err{};
  EXPECT_EQ(source.ReadAt(96, buffer, sizeof buffer, &err), MARVEK_E_IO) << "past the size given";
  EXPECT_EQ(failing.Calls, 2) << "a read past the size is refused before the reader is asked";
}

// Opening a file by path reads the walk's block and the header in one
// read-ahead, and the index with the trailer in one read more, into the
// memory that keeps it: two reads, whatever the size of the index.
TEST(ByteSourceKeptTail, OpeningReadsTheIndexOnceWithItsTrailer) {
  testing::EnsureTypesRegistered();
  ScratchFolder folder;
  ASSERT_TRUE(folder.Made());
  for (int items : {1, 300, 16380}) {
    SCOPED_TRACE(items);
    std::vector<testing::Store> stores;
    for (int i = 0; i < items; ++i) {
      char key[16];
      std::snprintf(key, sizeof key, "K%05d", i);
      stores.push_back({key, {"first", "second"}});
    }
    std::string bytes = testing::StoreRun("", stores);
    std::string path = folder / ("kept_" + std::to_string(items) + ".res");
    testing::WriteWholeFile(path, bytes);
    auto byte = [&](std::size_t i) {
      return static_cast<std::int64_t>(static_cast<unsigned char>(bytes[i]));
    };
    std::int64_t indexAt = byte(8) | byte(9) << 8 | byte(10) << 16 | byte(11) << 24;
    testing::FileCallRecorder recorder;
    recorder.Start();
    marvek_file* file = nullptr;
    marvek_error error{};
    ASSERT_EQ(marvek_open_path(path.c_str(), &file, &error), MARVEK_OK) << error.message;
    recorder.Stop();
    std::vector<testing::RecordedCall> reads = recorder.CallsOf(FileCall::Read);
    auto size = static_cast<std::int64_t>(bytes.size());
    if (size <= 4096) {
      // A file smaller than the read-ahead is read once, whole.
      ASSERT_EQ(reads.size(), 1u);
      EXPECT_EQ(reads[0].Result, size);
    } else {
      ASSERT_EQ(reads.size(), 2u);
      EXPECT_EQ(reads[0].Offset, 0);
      EXPECT_EQ(reads[1].Offset, indexAt);
      EXPECT_EQ(reads[1].Result, size - indexAt);
    }
    EXPECT_EQ(marvek_item_count(file), static_cast<std::size_t>(items));
    const std::uint8_t* key = nullptr;
    std::size_t length = 0;
    ASSERT_EQ(marvek_item_key(file, static_cast<std::size_t>(items - 1), &key, &length), MARVEK_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(key), length), stores.back().first);
    marvek_close(file);
  }
}

}  // namespace
}  // namespace marvek::reader
