// SPDX-License-Identifier: MIT
// Copying and comparing streams through fixed buffers: every byte of a
// stretch longer than the buffer arrives, the copy stops at the first
// failure of either stream, and two streams compare equal only when every
// byte and both sizes agree.
#include "streams/stream_copy.h"

#include <gtest/gtest.h>

#include <string>

#include "support/memory_stream.h"

namespace marvek {
namespace {

using testing::MemoryStream;

std::string Pattern(std::size_t n) {
  std::string bytes;
  for (std::size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>(i * 7 + i / 251));
  return bytes;
}

TEST(StreamCopyTest, CopiesAStretchLongerThanItsBufferToWhereTheTargetStands) {
  std::string bytes = Pattern(100000);
  MemoryStream from(bytes);
  MemoryStream to(std::string("head"));
  to.Seek(4);
  CopyBytes(from, 10, 80000, to);
  EXPECT_EQ(from.Status, Ok);
  EXPECT_EQ(to.Status, Ok);
  EXPECT_TRUE(to.Bytes() == "head" + bytes.substr(10, 80000));
}

TEST(StreamCopyTest, StopsAtTheFirstFailureOfEitherStream) {
  std::string bytes = Pattern(100000);
  // The target fills up: no write is tried on it once it failed, and each
  // read was for a write.
  MemoryStream from(bytes);
  MemoryStream full;
  full.SetWriteLimit(40000);
  CopyBytes(from, 0, 100000, full);
  EXPECT_EQ(full.Status, ShortWrite);
  EXPECT_EQ(full.WriteCalls(), full.Writes());
  EXPECT_EQ(from.ReadCalls(), full.WriteCalls());
  // The source ends early: what was read is written, nothing more.
  MemoryStream shorter(bytes.substr(0, 50000));
  MemoryStream to;
  CopyBytes(shorter, 0, 100000, to);
  EXPECT_EQ(shorter.Status, ShortRead);
  EXPECT_EQ(to.Status, Ok);
  EXPECT_TRUE(to.Bytes() == bytes.substr(0, to.Bytes().size()));
  EXPECT_LT(to.Bytes().size(), 50000u);
}

TEST(StreamCopyTest, StreamsAreTheSameOnlyWhenEveryByteAndBothSizesAgree) {
  std::string bytes = Pattern(70000);
  std::string lastChanged = bytes;
  lastChanged.back() = static_cast<char>(lastChanged.back() + 1);
  struct Case {
    const char* What;
    std::string Other;
    bool Same;
  };
  const Case cases[] = {
      {"the same bytes", bytes, true},
      {"the last byte, behind the first buffer, differs", lastChanged, false},
      {"one byte shorter", bytes.substr(0, bytes.size() - 1), false},
      {"one byte longer", bytes + "x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    MemoryStream a(bytes);
    MemoryStream b(c.Other);
    a.Seek(5);  // where the streams stood does not matter
    EXPECT_EQ(SameBytes(a, b), c.Same);
  }
  MemoryStream empty;
  MemoryStream alsoEmpty;
  EXPECT_TRUE(SameBytes(empty, alsoEmpty));
  MemoryStream failed(bytes);
  MemoryStream same(bytes);
  failed.ReportError(OsFailure, 5);
  EXPECT_FALSE(SameBytes(failed, same)) << "a stream in error vouches for nothing";
}

}  // namespace
}  // namespace marvek
