// SPDX-License-Identifier: MIT
// The stream base: status and error reports, and the two string encodings.
#include "streams/stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

#include "base/counted_string.h"
#include "base/heap.h"
#include "support/byte_string.h"
#include "support/memory_stream.h"

namespace marvek {
namespace {

using testing::ByteString;
using testing::MemoryStream;

// Heap blocks and bytes made since the object was built.
class HeapDelta {
 public:
  // The counts are sampled here, so the place of the declaration decides what is measured; the
  // tests declare it after their stream and just before the read.
  HeapDelta() : start_(CurrentHeapCounts()) {}
  long Blocks() const {
    // Both counts become signed before the subtraction, so a net release gives a negative number
    // instead of wrapping round.
    return static_cast<long>(CurrentHeapCounts().LiveBlocks) - static_cast<long>(start_.LiveBlocks);
  }
  long Bytes() const {
    return static_cast<long>(CurrentHeapCounts().LiveBytes) - static_cast<long>(start_.LiveBytes);
  }

 private:
  HeapCounts start_;
};

// ---- Construction and ReportError ----------------------------------------

TEST(StreamStatusTest, NewStreamIsOkWithZeroDetailEvenOverDirtyStorage) {
  alignas(MemoryStream) unsigned char place[sizeof(MemoryStream)];
  // With the storage full of 0xAB, a field that the constructor left unset would not read as zero
  // by luck.
  std::memset(place, 0xAB, sizeof place);
  auto* stream = new (place) MemoryStream();
  EXPECT_EQ(stream->Status, Ok);
  EXPECT_EQ(stream->ErrorDetail, 0);
  stream->~MemoryStream();
}

struct HookLog {
  int Calls = 0;
  Stream* Last = nullptr;
  std::int16_t StatusSeen = 0;
  std::int16_t DetailSeen = 0;
};
// The hook is a plain function with no state of its own, so it leaves its record in this shared
// object.
HookLog hookLog;

// Copies the two fields during the call, since reading them later through Last would show just
// their final values.
void RecordingHook(Stream& stream) {
  ++hookLog.Calls;
  hookLog.Last = &stream;
  hookLog.StatusSeen = stream.Status;
  hookLog.DetailSeen = stream.ErrorDetail;
}

class StreamHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hookLog = HookLog{};
    StreamErrorHook = &RecordingHook;
  }
  // The hook is global: left installed, it would break the test below that asserts it is null.
  void TearDown() override { StreamErrorHook = nullptr; }
};

TEST_F(StreamHookTest, ReportErrorReplacesBothFieldsAndCallsTheHookEachTime) {
  MemoryStream stream;
  stream.ReportError(ShortRead, 0);
  EXPECT_EQ(hookLog.Calls, 1);
  EXPECT_EQ(hookLog.Last, &stream);
  EXPECT_EQ(hookLog.StatusSeen, ShortRead);

  // The stream is already in error here, and the newer report still wins over ShortRead.
  stream.ReportError(UnknownTypeId, 7);
  EXPECT_EQ(stream.Status, UnknownTypeId);
  EXPECT_EQ(stream.ErrorDetail, 7);
  EXPECT_EQ(hookLog.Calls, 2);
  // The hook sees the fields already replaced.
  EXPECT_EQ(hookLog.StatusSeen, UnknownTypeId);
  EXPECT_EQ(hookLog.DetailSeen, 7);

  // Going from detail 7 to 0 shows that a zero detail is stored too, rather than leaving the old
  // one.
  stream.ReportError(OsFailure, 0);
  EXPECT_EQ(stream.Status, OsFailure);
  EXPECT_EQ(stream.ErrorDetail, 0);
  EXPECT_EQ(hookLog.Calls, 3);
}

TEST_F(StreamHookTest, ErrorsOfTransfersGoThroughTheVirtualReportErrorAndTheHook) {
  // The length byte promises five characters but one follows, so the length transfer succeeds and
  // the body transfer fails.
  MemoryStream stream(ByteString({0x05, 'A'}));
  std::uint8_t* s = stream.ReadCountedString();
  ASSERT_NE(s, nullptr);
  // The block has the size stated by the length byte, 1 + 5, although the body was cut off.
  Release(s, 6);
  EXPECT_EQ(stream.Reports(), 1);
  EXPECT_EQ(hookLog.Calls, 1);
  EXPECT_EQ(hookLog.StatusSeen, ShortRead);
}

TEST(StreamStatusTest, ReportErrorWithoutHookOnlyRecords) {
  ASSERT_EQ(StreamErrorHook, nullptr);
  MemoryStream stream;
  stream.ReportError(ShortWrite, 0);
  EXPECT_EQ(stream.Status, ShortWrite);
  EXPECT_EQ(stream.ErrorDetail, 0);
}

// ---- Counted strings ---------------------------------------------------

TEST(CountedStringEncodingTest, WritesLengthAndBytesInOneTransfer) {
  MemoryStream stream;
  CountedString<79> text("Txt");
  stream.WriteCountedString(text.Counted());
  EXPECT_EQ(stream.Bytes(), ByteString({0x03, 0x54, 0x78, 0x74}));
  // The length byte lies directly before the characters, so one call can carry the whole 1 + 3
  // bytes.
  EXPECT_EQ(stream.WriteCalls(), 1);
  EXPECT_EQ(stream.Status, Ok);
}

TEST(CountedStringEncodingTest, NullAndEmptyAreOneZeroByte) {
  MemoryStream fromNull;
  fromNull.WriteCountedString(nullptr);
  EXPECT_EQ(fromNull.Bytes(), ByteString({0x00}));
  EXPECT_EQ(fromNull.WriteCalls(), 1);

  MemoryStream fromEmpty;
  LongString empty;
  fromEmpty.WriteCountedString(empty.Counted());
  EXPECT_EQ(fromEmpty.Bytes(), ByteString({0x00}));
  EXPECT_EQ(fromEmpty.WriteCalls(), 1);
}

TEST(CountedStringEncodingTest, LengthZeroReadsBackAsNullWithoutAllocating) {
  // The 0x41 behind the length must stay unread, which the offset of 1 confirms.
  MemoryStream stream(ByteString({0x00, 0x41}));
  HeapDelta heap;
  // Null and empty share one encoding, so an empty string comes back as null and callers must
  // accept that.
  EXPECT_EQ(stream.ReadCountedString(), nullptr);
  EXPECT_EQ(heap.Blocks(), 0);
  EXPECT_EQ(stream.Offset(), 1);
  EXPECT_EQ(stream.Status, Ok);
}

TEST(CountedStringEncodingTest, ReadGivesAnExactHeapStringInTwoTransfers) {
  MemoryStream stream(ByteString({0x03, 0x54, 0x78, 0x74, 0x99}));
  HeapDelta heap;
  std::uint8_t* s = stream.ReadCountedString();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(heap.Blocks(), 1);
  EXPECT_EQ(heap.Bytes(), 4);
  EXPECT_EQ(CountedView(s), "Txt");
  // The body's size is known only once the length byte is in, hence one transfer for each.
  EXPECT_EQ(stream.ReadCalls(), 2);
  EXPECT_EQ(stream.Offset(), 4);
  Release(s, 4);  // a wrong size would end the run with 204
}

TEST(CountedStringEncodingTest, Length255GivesA256ByteBlock) {
  std::string body(255, '\0');
  // Position i holds i + 1, so a shifted, dropped or repeated byte changes the comparison.
  for (int i = 0; i < 255; ++i) body[i] = static_cast<char>(i + 1);
  MemoryStream stream(std::string(1, '\xFF') + body);
  HeapDelta heap;
  std::uint8_t* s = stream.ReadCountedString();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(heap.Blocks(), 1);
  EXPECT_EQ(heap.Bytes(), 256);
  EXPECT_EQ(s[0], 255);
  EXPECT_EQ(CountedView(s), body);
  EXPECT_EQ(stream.ReadCalls(), 2);
  EXPECT_EQ(stream.Status, Ok);

  // And back: 256 bytes in one transfer.
  MemoryStream out;
  // Writing leaves the block with the test, which still has to release it below.
  out.WriteCountedString(s);
  EXPECT_EQ(out.Bytes(), stream.Bytes());
  EXPECT_EQ(out.WriteCalls(), 1);
  Release(s, 256);
}

TEST(CountedStringEncodingTest, CutOffBodyGivesStatedLengthOfZeroBytesAndShortRead) {
  MemoryStream stream(ByteString({0x05, 0x41, 0x42}));
  HeapDelta heap;
  std::uint8_t* s = stream.ReadCountedString();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(heap.Bytes(), 6);
  EXPECT_EQ(s[0], 5);
  // The bytes 0x41 and 0x42 were there, yet none of them is delivered: a short transfer clears the
  // whole body. The length byte keeps its 5, so the holder can still work out the block size, 6.
  EXPECT_EQ(CountedView(s), std::string(5, '\0'));
  EXPECT_EQ(stream.Status, ShortRead);
  EXPECT_EQ(stream.ErrorDetail, 0);
  Release(s, 6);
}

// ---- ZStrings ------------------------------------------------------------

TEST(ZStringEncodingTest, WritesSixteenBitLengthThenBytes) {
  MemoryStream stream;
  stream.WriteZString("Txt");
  EXPECT_EQ(stream.Bytes(), ByteString({0x03, 0x00, 0x54, 0x78, 0x74}));
  // An upper bound, because length and text may go out together or as two transfers.
  EXPECT_LE(stream.WriteCalls(), 2);
}

TEST(ZStringEncodingTest, LengthIsLittleEndian) {
  // 0x0102 is 258, too long for a one-byte length, and its two bytes differ, so a swapped order
  // would show.
  std::string text(0x0102, 'z');
  MemoryStream stream;
  stream.WriteZString(text.c_str());
  ASSERT_EQ(stream.Bytes().size(), 2u + 0x0102);
  EXPECT_EQ(stream.Bytes().substr(0, 2), ByteString({0x02, 0x01}));
  EXPECT_EQ(stream.Bytes().substr(2), text);
  EXPECT_LE(stream.WriteCalls(), 2);
}

TEST(ZStringEncodingTest, NullAndEmptyAreTheLengthZeroAlone) {
  // The cast gives both list elements the type const char*; a bare nullptr would leave the loop's
  // list without a common type.
  for (const char* s : {static_cast<const char*>(nullptr), ""}) {
    MemoryStream stream;
    stream.WriteZString(s);
    EXPECT_EQ(stream.Bytes(), ByteString({0x00, 0x00})) << (s == nullptr ? "null" : "empty");
  }
}

TEST(ZStringEncodingTest, LengthZeroReadsBackAsNull) {
  MemoryStream stream(ByteString({0x00, 0x00, 0x41}));
  HeapDelta heap;
  EXPECT_EQ(stream.ReadZString(), nullptr);
  EXPECT_EQ(heap.Blocks(), 0);
  EXPECT_EQ(stream.Offset(), 2);
  EXPECT_EQ(stream.Status, Ok);
}

TEST(ZStringEncodingTest, ReadGivesLengthPlusOneBytesWithNulInTwoTransfers) {
  MemoryStream stream(ByteString({0x03, 0x00, 0x54, 0x78, 0x74}));
  HeapDelta heap;
  char* s = stream.ReadZString();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(heap.Blocks(), 1);
  EXPECT_EQ(heap.Bytes(), 4);
  EXPECT_EQ(std::memcmp(s, "Txt", 4), 0);  // the NUL included
  EXPECT_EQ(stream.ReadCalls(), 2);
  Release(s, 4);
}

TEST(ZStringEncodingTest, CutOffBodyGivesZeroBytesAndShortRead) {
  // The length is 4, in two bytes, with a single body byte behind it.
  MemoryStream stream(ByteString({0x04, 0x00, 0x41}));
  char* s = stream.ReadZString();
  ASSERT_NE(s, nullptr);
  // The explicit count of 5 covers the four body bytes and the NUL; without it the string would
  // end at the first zero.
  EXPECT_EQ(std::string(s, 5), std::string(5, '\0'));
  EXPECT_EQ(stream.Status, ShortRead);
  Release(s, 5);
}

TEST(ZStringEncodingTest, OverlongStringIsWrittenAsItsFirst65535Bytes) {
  std::string text(70000, 'q');
  // Index 65534 is the last byte that fits a 16-bit length. Finding 'L' at the end of the output
  // shows a cut at 65535; a length wrapped modulo 65536 would have kept 70000 - 65536 = 4464
  // bytes.
  text[65534] = 'L';
  MemoryStream stream;
  stream.WriteZString(text.c_str());
  ASSERT_EQ(stream.Bytes().size(), 2u + 65535u);
  EXPECT_EQ(stream.Bytes().substr(0, 2), ByteString({0xFF, 0xFF}));
  EXPECT_EQ(stream.Bytes().back(), 'L');

  // The record reads back whole.
  MemoryStream back(stream.Bytes());
  char* s = back.ReadZString();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::strlen(s), 65535u);
  EXPECT_EQ(back.Status, Ok);
  // With the NUL the block is 65536 bytes, one more than a 16-bit size could express.
  Release(s, 65536);
}

// ---- On a stream already in error ----------------------------------------

TEST(StringsOnStreamInErrorTest, ReadsGiveNullAndLeaveStatusAlone) {
  // These bytes would give a non-null result in either encoding, so the nulls below come from the
  // error and not from the data.
  MemoryStream stream(ByteString({0x03, 0x00, 0x54, 0x78, 0x74}));
  stream.ReportError(OsFailure, 33);
  HeapDelta heap;
  EXPECT_EQ(stream.ReadCountedString(), nullptr);
  EXPECT_EQ(stream.ReadZString(), nullptr);
  EXPECT_EQ(heap.Blocks(), 0);
  EXPECT_EQ(stream.Status, OsFailure);
  EXPECT_EQ(stream.ErrorDetail, 33);
  // The one report is the test's own call above; the two reads add none.
  EXPECT_EQ(stream.Reports(), 1);
  EXPECT_EQ(stream.Offset(), 0);
}

TEST(StringsOnStreamInErrorTest, WritesChangeNothing) {
  MemoryStream stream;
  stream.ReportError(ShortWrite, 0);
  CountedString<79> text("Txt");
  stream.WriteCountedString(text.Counted());
  // On a good stream null still writes a zero byte, so this path needs its own check.
  stream.WriteCountedString(nullptr);
  stream.WriteZString("Txt");
  EXPECT_TRUE(stream.Bytes().empty());
  EXPECT_EQ(stream.Status, ShortWrite);
  EXPECT_EQ(stream.Reports(), 1);
}

}  // namespace
}  // namespace marvek
