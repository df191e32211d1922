// SPDX-License-Identifier: MIT
// The buffered file stream: the same results as the file stream for every
// sequence of operations, fewer and larger host calls, and a failed write
// recorded at the latest when the buffer is flushed.
#include "streams/buffered_file_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/os_calls.h"
#include "streams/file_stream.h"
#include "support/scratch_folder.h"

namespace marvek {
namespace {

using testing::ReadWholeFile;
using testing::ScratchFolder;
using testing::WriteWholeFile;

class BufferedFileStreamTest : public ::testing::Test {
 protected:
  std::uint8_t buffer_[kStreamBufferBytes];
  void TearDown() override { ClearFileFaults(); }
  std::string PathOf(const std::string& name) { return folder_ / name; }

  ScratchFolder folder_;
};

// Random sequences of every operation over two copies of one file, one
// through each stream: every result, every byte read, every status and the
// bytes left in the file are the same, with the buffer of the system's
// writers and with a small one. Sizes around the buffer's are favoured, and
// so are seeks near where the stream stands.
TEST_F(BufferedFileStreamTest, EverySequenceOfOperationsGivesTheFileStreamsResults) {
  std::mt19937 random(2612);
  auto pick = [&](int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); };
  auto count = [&]() -> std::uint16_t {
    switch (pick(8)) {
      case 0:
      case 1:
      case 2:
        return static_cast<std::uint16_t>(pick(8));
      case 3:
      case 4:
        return static_cast<std::uint16_t>(pick(600));
      case 5:
        return static_cast<std::uint16_t>(65535 - pick(3));
      default:
        return static_cast<std::uint16_t>(20000 + pick(40000));
    }
  };
  for (int run = 0; run < 100; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    std::string start(static_cast<std::size_t>(pick(200000)), '\0');
    for (char& c : start) c = static_cast<char>(pick(256));
    WriteWholeFile(PathOf("plain"), start);
    WriteWholeFile(PathOf("buffered"), start);
    FileStream plain(FileName(PathOf("plain")), ModeOpenReadWrite);
    // A small buffer too, so that transfers larger than it are met.
    std::size_t capacity = run % 3 == 0 ? 700 : kStreamBufferBytes;
    BufferedFileStream buffered(std::span(buffer_, capacity), FileName(PathOf("buffered")),
                                ModeOpenReadWrite);
    ASSERT_EQ(plain.Status, Ok);
    ASSERT_EQ(buffered.Status, Ok);
    std::vector<std::uint8_t> data(65535);
    std::vector<std::uint8_t> a(65535);
    std::vector<std::uint8_t> b(65535);
    std::int32_t here = 0;
    for (int step = 0; step < 200 && plain.Status == Ok; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      switch (pick(7)) {
        case 0:
        case 1: {
          std::uint16_t n = count();
          a.assign(a.size(), 0x55);
          b.assign(b.size(), 0xAA);
          plain.Read(a.data(), n);
          buffered.Read(b.data(), n);
          ASSERT_EQ(std::memcmp(a.data(), b.data(), n), 0) << "reading " << n;
          break;
        }
        case 2:
        case 3: {
          std::uint16_t n = count();
          for (std::uint16_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(pick(256));
          plain.Write(data.data(), n);
          buffered.Write(data.data(), n);
          break;
        }
        case 4: {
          // Anywhere, near here, where the stream stands, or at the end
          // of the file, where the bytes read ahead often end.
          std::int32_t to = 0;
          switch (pick(5)) {
            case 0:
              to = pick(260000);
              break;
            case 1:
              to = here + pick(70000) - 35000;
              break;
            case 2:
              to = here + pick(7) - 3;
              break;
            default:
              to = plain.Size() - pick(3);
              break;
          }
          plain.Seek(to);
          buffered.Seek(to);
          break;
        }
        case 5:
          ASSERT_EQ(plain.Size(), buffered.Size());
          break;
        default:
          if (pick(10) == 0) {
            plain.Truncate();
            buffered.Truncate();
          } else {
            buffered.Flush();
          }
          break;
      }
      here = plain.Position();
      ASSERT_EQ(here, buffered.Position());
      ASSERT_EQ(plain.Status, buffered.Status);
      ASSERT_EQ(plain.ErrorDetail, buffered.ErrorDetail);
    }
    buffered.Flush();
    ASSERT_EQ(buffered.Status, plain.Status);
    EXPECT_TRUE(ReadWholeFile(PathOf("plain")) == ReadWholeFile(PathOf("buffered")));
  }
}

// Many small writes reach the file in a few large ones, and reads of small
// fields in a few large reads; a seek to where the stream stands, or into
// what it read ahead, is no host call at all.
TEST_F(BufferedFileStreamTest, SmallTransfersBecomeFewLargeHostCalls) {
  ClearFileFaults();
  CountFileCalls();
  BufferedFileStream stream(buffer_, FileName(PathOf("f")), ModeCreate);
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    char field[7];
    std::snprintf(field, sizeof field, "%06d", i);
    stream.Write(field, 6);
    stream.Seek(stream.Position());
    expected.append(field, 6);
  }
  stream.Flush();
  ASSERT_EQ(stream.Status, Ok);
  EXPECT_EQ(FileCallsCounted(FileCall::Write), 2) << "120000 bytes in writes of 64 KiB";
  EXPECT_EQ(ReadWholeFile(PathOf("f")), expected);

  stream.Seek(0);
  std::string back;
  for (int i = 0; i < 20000; ++i) {
    char field[6];
    stream.Seek(6 * i);
    stream.Read(field, 6);
    back.append(field, 6);
  }
  EXPECT_EQ(back, expected);
  EXPECT_EQ(stream.Status, Ok);
}

// A write the host refuses is not seen by the Write that only buffered it,
// but by the Flush that passes it on; the bytes are then dropped, and
// nothing more reaches the file. Once in error, Flush does nothing.
TEST_F(BufferedFileStreamTest, AFailedWriteIsRecordedAtTheLatestByTheFlush) {
  BufferedFileStream stream(buffer_, FileName(PathOf("f")), ModeCreate);
  ClearFileFaults();
  AddFileFault({.Call = FileCall::Write, .Nth = 1, .Count = 1, .Error = ENOSPC});
  stream.Write("abcd", 4);
  EXPECT_EQ(stream.Status, Ok) << "only buffered so far";
  stream.Flush();
  EXPECT_EQ(stream.Status, OsFailure);
  EXPECT_EQ(stream.ErrorDetail, ENOSPC);
  stream.Write("efgh", 4);
  stream.Flush();
  EXPECT_EQ(FileCallsCounted(FileCall::Write), 1) << "nothing is written once in error";
  EXPECT_EQ(ReadWholeFile(PathOf("f")), "");

  // A failure met by a write that had to make room is recorded there.
  std::uint8_t other[kStreamBufferBytes];
  BufferedFileStream full(other, FileName(PathOf("g")), ModeCreate);
  ClearFileFaults();
  AddFileFault({.Call = FileCall::Write, .Nth = 1, .Count = 0, .Error = EIO});
  std::string block(40000, 'b');
  full.Write(block.data(), 40000);
  EXPECT_EQ(full.Status, Ok);
  full.Write(block.data(), 40000);
  EXPECT_EQ(full.Status, OsFailure);
  EXPECT_EQ(full.ErrorDetail, EIO);
}

// A write the host takes only in part is a ShortWrite with detail 0, as
// with the file stream; in a child, so the file-size limit stays there.
[[noreturn]] void FlushOverTheSizeLimit(const std::string& path) {
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = 100;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  static std::uint8_t buffer[kStreamBufferBytes];
  BufferedFileStream stream(buffer, FileName(path), ModeCreate);
  std::string data(150, 'w');
  stream.Write(data.data(), 150);
  int before = stream.Status;
  stream.Flush();
  std::fprintf(stderr, "before=%d status=%d detail=%d\n", before, stream.Status, stream.ErrorDetail);
  ::_exit(0);
}

// A writer closes its file itself: the close of a descriptor that wrote
// can be the first call to tell of bytes lost, so a failing one is
// recorded; a stream in error keeps its first failure.
TEST_F(BufferedFileStreamTest, AFailingCloseIsRecordedAndTheFileIsClosedOnce) {
  BufferedFileStream stream(buffer_, FileName(PathOf("f")), ModeCreate);
  stream.Write("abcd", 4);
  stream.Flush();
  ClearFileFaults();
  AddFileFault({.Call = FileCall::Close, .Nth = 1, .Count = 1, .Error = EIO});
  stream.Close();
  EXPECT_EQ(stream.Status, OsFailure);
  EXPECT_EQ(stream.ErrorDetail, EIO);
  EXPECT_EQ(stream.FileHandle, -1);
  stream.Close();
  EXPECT_EQ(FileCallsCounted(FileCall::Close), 1) << "closed once, and not again at its end";

  BufferedFileStream sound(buffer_, FileName(PathOf("g")), ModeCreate);
  sound.Write("efgh", 4);
  sound.Flush();
  sound.Close();
  EXPECT_EQ(sound.Status, Ok);
  EXPECT_EQ(ReadWholeFile(PathOf("g")), "efgh");

  BufferedFileStream failed(buffer_, FileName(PathOf("h")), ModeCreate);
  ClearFileFaults();
  AddFileFault({.Call = FileCall::Write, .Nth = 1, .Count = 0, .Error = ENOSPC});
  failed.Write("ijkl", 4);
  failed.Flush();
  AddFileFault({.Call = FileCall::Close, .Nth = 1, .Count = 1, .Error = EIO});
  failed.Close();
  EXPECT_EQ(failed.ErrorDetail, ENOSPC) << "the first failure is the one kept";
}

TEST_F(BufferedFileStreamTest, AFlushTheHostTakesOnlyInPartGivesShortWrite) {
  std::string path = PathOf("limited");
  EXPECT_EXIT(FlushOverTheSizeLimit(path), ::testing::ExitedWithCode(0), "before=0 status=-4 detail=0");
  EXPECT_EQ(ReadWholeFile(path), std::string(100, 'w'));
}

// Bytes never flushed are dropped: by Discard, which a store being taken
// back calls, and by destruction. What was flushed stays.
TEST_F(BufferedFileStreamTest, BytesNotFlushedAreDroppedByDiscardAndDestruction) {
  {
    BufferedFileStream stream(buffer_, FileName(PathOf("f")), ModeCreate);
    stream.Write("kept", 4);
    stream.Flush();
    stream.Write("dropped", 7);
    stream.Discard();
    stream.Flush();
    stream.Write("gone", 4);
  }
  EXPECT_EQ(ReadWholeFile(PathOf("f")), "kept");
}

// Handle flushes first: a sync through it finds every byte written.
TEST_F(BufferedFileStreamTest, TheHandleIsHandedOutAfterAFlush) {
  BufferedFileStream stream(buffer_, FileName(PathOf("f")), ModeCreate);
  stream.Write("abc", 3);
  EXPECT_EQ(ReadWholeFile(PathOf("f")), "");
  int handle = stream.Handle();
  EXPECT_EQ(handle, stream.FileHandle);
  EXPECT_EQ(ReadWholeFile(PathOf("f")), "abc");
  ASSERT_EQ(::lseek(handle, 1, SEEK_SET), 1);
  EXPECT_EQ(stream.Position(), 1) << "the position is asked of the host again";
}

TEST_F(BufferedFileStreamTest, OpenFailuresAreTheFileStreams) {
  BufferedFileStream missing(buffer_, FileName(PathOf("absent")), ModeOpenReadWrite);
  EXPECT_EQ(missing.Status, OpenFailure);
  EXPECT_EQ(missing.ErrorDetail, ENOENT);
  EXPECT_EQ(missing.FileHandle, -1);
  BufferedFileStream bad(buffer_, -1);
  EXPECT_EQ(bad.Status, OpenFailure);
  EXPECT_EQ(bad.ErrorDetail, EBADF);

  // Over a handle whose offset the stream does not know yet.
  WriteWholeFile(PathOf("data"), "0123456789");
  int fd = ::open(PathOf("data").c_str(), O_RDWR);
  ASSERT_EQ(::lseek(fd, 4, SEEK_SET), 4);
  BufferedFileStream over(buffer_, fd);
  EXPECT_EQ(over.Position(), 4);
  char two[2];
  over.Read(two, 2);
  EXPECT_EQ(std::string(two, 2), "45");
  over.Write("xy", 2);
  over.Flush();
  EXPECT_EQ(ReadWholeFile(PathOf("data")), "012345xy89");
}

// In error, as every stream: reads give zeros and nothing touches the file.
TEST_F(BufferedFileStreamTest, InErrorNothingReachesTheFile) {
  WriteWholeFile(PathOf("data"), "0123456789");
  BufferedFileStream stream(buffer_, FileName(PathOf("data")), ModeOpenReadWrite);
  char tail[12];
  stream.Read(tail, 12);
  ASSERT_EQ(stream.Status, ShortRead);
  for (char c : tail) EXPECT_EQ(c, 0);
  ClearFileFaults();
  CountFileCalls();
  stream.Seek(0);
  stream.Write("zz", 2);
  stream.Truncate();
  stream.Flush();
  EXPECT_EQ(stream.Position(), -1);
  EXPECT_EQ(stream.Size(), -1);
  EXPECT_EQ(FileCallsCounted(FileCall::Write), 0);
  EXPECT_EQ(stream.Status, ShortRead);
  EXPECT_EQ(ReadWholeFile(PathOf("data")), "0123456789");
}

}  // namespace
// A file longer than the signed 32-bit range has the largest size there
// when it is only read (so a reader of its start goes on), and is a failure
// otherwise; an open for reading is one whatever its sharing bits, as both
// streams take the mode word.
TEST_F(BufferedFileStreamTest, TheSizeOfAFileBeyondTheRangeIsTheLargestWhenOnlyReadAndAFailureElse) {
  int fd = ::open(PathOf("big").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(INT32_MAX) + 2), 0);  // sparse
  ::close(fd);
  const struct {
    std::uint16_t Mode;
    std::int32_t Size;
  } cases[] = {{ModeOpenRead, INT32_MAX},
               {ModeOpenRead | 0x40, INT32_MAX},
               {ModeOpenWrite, -1},
               {ModeOpenReadWrite, -1},
               {ModeOpenReadWrite | 0x40, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Mode);
    BufferedFileStream buffered(buffer_, FileName(PathOf("big")), c.Mode);
    FileStream plain(FileName(PathOf("big")), c.Mode);
    ASSERT_EQ(buffered.Status, Ok);
    EXPECT_EQ(buffered.Size(), c.Size);
    EXPECT_EQ(plain.Size(), c.Size);
    EXPECT_EQ(buffered.Status, c.Size < 0 ? OsFailure : Ok);
  }
}

}  // namespace marvek
