// SPDX-License-Identifier: MIT
// The file stream over real files in a temporary folder.
#include "streams/file_stream.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/counted_string.h"
#include "base/heap.h"
#include "support/byte_string.h"
#include "support/scratch_folder.h"

namespace marvek {
namespace {

using testing::ByteString;
using testing::PathExists;
using testing::ReadWholeFile;
using testing::ScratchFolder;
using testing::WriteWholeFile;

// Drives FileStream through opening, reading, writing, positioning, truncating and destruction,
// then compares what the stream reports with what the host says through stat, lseek, fcntl and a
// separate read of the file. The state behind nearly all the checks is the pair Status and
// ErrorDetail: the first error sets it, later calls must leave it alone, so a test that provokes
// several failures builds a new stream for each. Fixture tests share one scratch folder between
// their steps, while the parameterized ones make their own. Several cases rely on Linux:
// /proc/self/fd, /dev/full and resizable pipes.
long FileSizeOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return -1;
  return static_cast<long>(info.st_size);
}

// The descriptor's own offset, asked of the host past the stream.
off_t HostOffset(int fd) { return ::lseek(fd, 0, SEEK_CUR); }

class FileStreamTest : public ::testing::Test {
 protected:
  std::string PathOf(const std::string& name) { return folder_ / name; }
  // Wraps the full path in a FileName, the type most tests hand to the constructor; PathOf gives
  // the same path as a plain string for the host-side checks.
  FileName NameOf(const std::string& name) { return FileName(PathOf(name)); }

  // GoogleTest builds a new fixture object for each test, so names such as "data" or "ten" can be
  // used again without one test seeing another's file.
  ScratchFolder folder_;
};

// ---- Construction ----------------------------------------------------------

TEST_F(FileStreamTest, CreateMakesAnEmptyFileOpenForReadingAndWriting) {
  FileStream stream(NameOf("new.str"), ModeCreate);
  // ASSERT rather than EXPECT: without an open file the checks below would only repeat the same
  // failure.
  ASSERT_EQ(stream.Status, Ok);
  EXPECT_EQ(stream.ErrorDetail, 0);
  EXPECT_GE(stream.FileHandle, 0);
  EXPECT_EQ(FileSizeOf(PathOf("new.str")), 0);

  stream.Write("abc", 3);
  // Reads and writes share one position. After three bytes are written it stands at 3, the end, so
  // without this step the read would find nothing.
  stream.Seek(0);
  char back[3] = {};
  stream.Read(back, 3);
  EXPECT_EQ(std::string(back, 3), "abc");
  EXPECT_EQ(stream.Status, Ok);
}

TEST_F(FileStreamTest, CreateEmptiesAnExistingFile) {
  // The old contents are 17 bytes long, so the zero sizes below can only come from the create mode
  // emptying the file.
  WriteWholeFile(PathOf("old.str"), "previous contents");
  FileStream stream(NameOf("old.str"), ModeCreate);
  ASSERT_EQ(stream.Status, Ok);
  EXPECT_EQ(FileSizeOf(PathOf("old.str")), 0);
  EXPECT_EQ(stream.Size(), 0);
}

TEST_F(FileStreamTest, OpenReadWriteKeepsTheContentsAndWritesInPlace) {
  WriteWholeFile(PathOf("keep.res"), "0123456789");
  {
    FileStream stream(NameOf("keep.res"), ModeOpenReadWrite);
    ASSERT_EQ(stream.Status, Ok);
    EXPECT_EQ(stream.Size(), 10);
    char first[2] = {};
    stream.Read(first, 2);
    EXPECT_EQ(std::string(first, 2), "01");
    // The read left the position at 2, so these bytes replace "2" and "3" and the position ends at
    // 4. The length stays 10, since nothing is inserted.
    stream.Write("AB", 2);
    EXPECT_EQ(stream.Position(), 4);
    EXPECT_EQ(stream.Status, Ok);
  }
  // Read only after the inner block has destroyed the stream, so this is the content left behind
  // once the file is closed.
  EXPECT_EQ(ReadWholeFile(PathOf("keep.res")), "01AB456789");
}

TEST_F(FileStreamTest, OverAnOpenHandleItWorksFromThereAndClosesIt) {
  WriteWholeFile(PathOf("open.res"), "0123456789");
  int handle = ::open(PathOf("open.res").c_str(), O_RDWR);
  ASSERT_GE(handle, 0);
  // Moved before the stream exists: the constructor has to take over the handle's offset as it
  // finds it, not rewind to 0.
  ASSERT_EQ(::lseek(handle, 4, SEEK_SET), 4);
  {
    FileStream stream(handle);
    ASSERT_EQ(stream.Status, Ok);
    EXPECT_EQ(stream.FileHandle, handle);
    EXPECT_EQ(stream.Position(), 4);
    EXPECT_EQ(stream.Size(), 10);
    // Lands at offset 4, where the handle stood, and replaces "4" and "5".
    stream.Write("AB", 2);
    EXPECT_EQ(stream.Status, Ok);
  }
  EXPECT_EQ(ReadWholeFile(PathOf("open.res")), "0123AB6789");
  // The stream closed the handle.
  EXPECT_EQ(::fcntl(handle, F_GETFD), -1);
  // Tells a closed descriptor from any other reason for fcntl to fail. It must come straight after
  // that call, before something else changes errno.
  EXPECT_EQ(errno, EBADF);

  // A negative handle counts as a failed open and carries the errno the host gives for a bad
  // descriptor, so callers need not check the handle first.
  FileStream none(-1);
  EXPECT_EQ(none.Status, OpenFailure);
  EXPECT_EQ(none.ErrorDetail, EBADF);
  EXPECT_EQ(none.FileHandle, -1);
  EXPECT_EQ(none.Position(), -1);
}

// One way for an open to fail, with the errno expected from it. A case runs in its own new folder.
struct OpenFailureCase {
  const char* Label;
  // Sets up the folder before the open; null when an empty folder is what the case needs.
  std::function<void(const ScratchFolder&)> Prepare;
  // Relative to the scratch folder, and may contain a slash to reach below a missing folder or a
  // regular file.
  const char* Name;
  std::uint16_t Mode;
  int Errno;
};

// Does not derive from the fixture above, so the test body creates its own ScratchFolder.
class FileStreamOpenFailureTest : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(FileStreamOpenFailureTest, GivesOpenFailureWithHostErrnoAndAUsableObject) {
  const OpenFailureCase& c = GetParam();
  ScratchFolder folder;
  // An empty std::function tests false here; calling it would throw std::bad_function_call.
  if (c.Prepare) c.Prepare(folder);
  // Made on the heap so that the test picks the moment of destruction, after the probe descriptor
  // below has been opened.
  auto* stream = new FileStream(FileName(folder / c.Name), c.Mode);
  EXPECT_EQ(stream->Status, OpenFailure);
  EXPECT_EQ(stream->ErrorDetail, c.Errno) << std::strerror(stream->ErrorDetail);
  EXPECT_EQ(stream->FileHandle, -1);

  // Every operation works and does nothing.
  EXPECT_EQ(stream->Position(), -1);
  EXPECT_EQ(stream->Size(), -1);
  char buffer[4];
  // The nonzero fill proves that Read itself clears the buffer, even though no file is open.
  std::memset(buffer, 0x55, sizeof buffer);
  stream->Read(buffer, 4);
  EXPECT_EQ(std::string(buffer, 4), std::string(4, '\0'));
  stream->Write("data", 4);
  stream->Seek(3);
  stream->Truncate();
  stream->Flush();
  // Five operations have run since the open failed. None of them may replace the first status or
  // its errno.
  EXPECT_EQ(stream->Status, OpenFailure);
  EXPECT_EQ(stream->ErrorDetail, c.Errno);

  // Destruction closes nothing: a descriptor opened before stays open.
  int probe = ::open("/dev/null", O_RDONLY);
  // The host hands out the lowest free number, so the probe takes the place of any descriptor that
  // was opened and given up earlier. A destructor that closed such a stale number would close the
  // probe.
  ASSERT_GE(probe, 0);
  delete stream;
  EXPECT_NE(::fcntl(probe, F_GETFD), -1);
  ::close(probe);
}

// The two cases with an unknown mode create their file first, so the EINVAL comes from the mode
// and cannot be mistaken for a missing file. The labels become part of the test names, so they
// must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileStreamOpenFailureTest,
    ::testing::Values(
        OpenFailureCase{"AbsentFileOpenedForReadWrite", nullptr, "absent.res", ModeOpenReadWrite, ENOENT},
        OpenFailureCase{"AbsentFileOpenedForReading", nullptr, "absent.txt", ModeOpenRead, ENOENT},
        OpenFailureCase{"CreateInAbsentFolder", nullptr, "nofolder/out.str", ModeCreate, ENOENT},
        OpenFailureCase{"CreateBelowARegularFile",
                        [](const ScratchFolder& f) { WriteWholeFile(f / "plain", "x"); }, "plain/out.str",
                        ModeCreate, ENOTDIR},
        OpenFailureCase{"FolderOpenedForReadWrite",
                        [](const ScratchFolder& f) { ::mkdir((f / "sub").c_str(), 0755); }, "sub",
                        ModeOpenReadWrite, EISDIR},
        OpenFailureCase{"UnknownAction", [](const ScratchFolder& f) { WriteWholeFile(f / "x", "x"); }, "x",
                        0x3E00, EINVAL},
        OpenFailureCase{"UnknownAccess", [](const ScratchFolder& f) { WriteWholeFile(f / "x", "x"); }, "x",
                        0x3D03, EINVAL}),
    [](const ::testing::TestParamInfo<OpenFailureCase>& info) { return std::string(info.param.Label); });

TEST_F(FileStreamTest, OpenReadWriteOfAnAbsentFileCreatesNothing) {
  FileStream stream(NameOf("absent.res"), ModeOpenReadWrite);
  EXPECT_EQ(stream.Status, OpenFailure);
  EXPECT_EQ(stream.ErrorDetail, ENOENT);
  // Guards against an open that creates on demand: the failure must leave no empty file behind.
  EXPECT_FALSE(PathExists(PathOf("absent.res")));
}

TEST_F(FileStreamTest, SharingBitsOfTheOpenModeAreIgnored) {
  WriteWholeFile(PathOf("shared.res"), "abc");
  FileStream stream(NameOf("shared.res"), ModeOpenReadWrite | 0x40);
  ASSERT_EQ(stream.Status, Ok);
  // Offset 3 is the end of "abc", so the next write lengthens the file instead of replacing a
  // byte.
  stream.Seek(3);
  stream.Write("d", 1);
  EXPECT_EQ(stream.Status, Ok);
  // The stream is still open and was not flushed, so the written byte has to be visible to another
  // reader at once.
  EXPECT_EQ(ReadWholeFile(PathOf("shared.res")), "abcd");
}

// An absolute name of exactly length bytes for the file "leaf" in the
// folder: the folder's path, "./" steps, then the leaf.
std::string NameOfLength(const std::string& folder, const std::string& leaf, std::size_t length) {
  // Each "./" adds two bytes without changing which file is meant. With a 10-byte folder, a 1-byte
  // leaf and length 15, the name starts at 11 bytes, one step makes it 13, and a second would
  // overshoot. If folder, slash and leaf already exceed the length, the result is too long, which
  // is why callers need a short enough folder path.
  std::string name = folder + "/";
  while (name.size() + 2 + leaf.size() <= length) name += "./";
  // Steps of two can end one byte short, and a doubled slash fills that byte, since the host
  // treats it as one. In the example 13 becomes 14, and the leaf brings it to 15.
  if (name.size() + leaf.size() < length) name += "/";
  return name + leaf;
}

TEST_F(FileStreamTest, NamesAreTakenWholeUpToTheHostsLimit) {
  // 4095 bytes plus the closing NUL fill PATH_MAX, which is 4096 on Linux. The leaf includes the
  // length, so each round works on a different file.
  for (std::size_t length : {80u, 200u, 4095u}) {
    SCOPED_TRACE(length);
    std::string name = NameOfLength(folder_.Path(), "f" + std::to_string(length), length);
    // Confirms the padding came out exact; otherwise the round would be testing some other length.
    ASSERT_EQ(name.size(), length);
    {
      FileStream created(FileName(name), ModeCreate);
      ASSERT_EQ(created.Status, Ok);
      created.Write("ab", 2);
    }
    // Looks the file up by its short path, which shows that the padded name led to the same file.
    EXPECT_EQ(ReadWholeFile(PathOf("f" + std::to_string(length))), "ab");
    // Passes the name as a string_view where the create above used a FileName, so both ways in are
    // tried at each length.
    FileStream opened(std::string_view(name), ModeOpenReadWrite);
    ASSERT_EQ(opened.Status, Ok);
    EXPECT_EQ(opened.Size(), 2);
  }
  // A name that only its first 79 bytes would make an existing file's is
  // not that file.
  std::string cut = NameOfLength(folder_.Path(), "g", 79);
  // The file sits under a 79-byte name, and the open below asks for 88 bytes starting with those
  // same 79. A stream that cut names at 79 would open this file and report Ok.
  WriteWholeFile(cut, "kept");
  FileStream longer(FileName(cut + "-TAIL.STR"), ModeOpenReadWrite);
  EXPECT_EQ(longer.Status, OpenFailure);
  EXPECT_EQ(longer.ErrorDetail, ENOENT);
  EXPECT_EQ(ReadWholeFile(cut), "kept");
}

TEST_F(FileStreamTest, ANameLongerThanTheHostTakesFailsToOpenAndTouchesNothing) {
  // The longest name that still works is given to a real file, so a stream that dropped the extra
  // "x" would hit that file rather than fail.
  std::string name = NameOfLength(folder_.Path(), "h", kFileNameCapacity);
  WriteWholeFile(name, "kept");
  // Create is the dangerous mode, as a shortened name would empty the file; read-write would
  // merely open it.
  for (std::uint16_t mode : {ModeCreate, ModeOpenReadWrite}) {
    FileStream stream(std::string_view(name + "x"), mode);
    EXPECT_EQ(stream.Status, OpenFailure);
    EXPECT_EQ(stream.ErrorDetail, ENAMETOOLONG);
    EXPECT_EQ(stream.FileHandle, -1);
  }
  EXPECT_EQ(ReadWholeFile(PathOf("h")), "kept");
  // A NUL inside a name would stop the host's reading of it short.
  FileStream withNul(std::string_view(PathOf("h") + std::string(1, '\0') + "x"), ModeCreate);
  // Create is used here as well, so a name cut at the NUL would have emptied "h", and the next
  // check would show it.
  EXPECT_EQ(withNul.Status, OpenFailure);
  EXPECT_EQ(ReadWholeFile(PathOf("h")), "kept");
}

// A stream derived from FileStream that keeps the errors reported to it.
class ReportingFileStream : public FileStream {
 public:
  // Built without a name, then opened here, where this class's ReportError
  // is the one a virtual call reaches.
  ReportingFileStream(const std::string& name, std::uint16_t mode) { Open(name, mode); }
  // Built through the named constructor of the base: its open step runs
  // while only the base is built.
  explicit ReportingFileStream(const FileName& name) : FileStream(name, ModeOpenReadWrite) {}
  // Notes the code, then passes the error on, because the base keeps Status and ErrorDetail and
  // the tests read those too.
  void ReportError(std::int16_t code, std::int16_t detail) override {
    Reported.push_back(code);
    FileStream::ReportError(code, detail);
  }
  // Codes in the order they arrived. As a member it is built before the constructor body runs, so
  // the Open call there can already add to it.
  std::vector<std::int16_t> Reported;
};

TEST_F(FileStreamTest, ADerivedStreamSeesItsOwnOpenFailureThroughTheOpenStep) {
  ReportingFileStream missing(PathOf("missing"), ModeOpenReadWrite);
  // Comparing the whole vector also proves that the failure was reported once, not twice.
  EXPECT_EQ(missing.Reported, std::vector<std::int16_t>{OpenFailure});
  EXPECT_EQ(missing.Status, OpenFailure);
  EXPECT_EQ(missing.ErrorDetail, ENOENT);
  EXPECT_EQ(missing.FileHandle, -1);

  ReportingFileStream badMode(PathOf("x"), 0x4100);
  EXPECT_EQ(badMode.Reported, std::vector<std::int16_t>{OpenFailure});
  // No file "x" exists, yet the expected detail is EINVAL and not ENOENT: a bad mode must be
  // reported as such whether or not the name exists.
  EXPECT_EQ(badMode.ErrorDetail, EINVAL);

  // Opened: later errors reach it too, as always.
  ReportingFileStream created(PathOf("made"), ModeCreate);
  ASSERT_EQ(created.Status, Ok);
  EXPECT_TRUE(created.Reported.empty());
  char buffer[4];
  // The file was just created and is empty, so asking for four bytes comes up short.
  created.Read(buffer, 4);
  EXPECT_EQ(created.Reported, std::vector<std::int16_t>{ShortRead});

  // The named constructor of the base reports to the base, as the system's
  // own streams have it; the status is the same.
  ReportingFileStream throughBase{FileName(PathOf("missing"))};
  EXPECT_TRUE(throughBase.Reported.empty());
  EXPECT_EQ(throughBase.Status, OpenFailure);
  EXPECT_EQ(throughBase.ErrorDetail, ENOENT);
}

// Counts directory entries, so ".", ".." and the descriptor opendir itself uses are included. Only
// the difference between two calls means anything. Gives 0 when /proc cannot be opened.
int OpenDescriptors() {
  int count = 0;
  if (DIR* folder = ::opendir("/proc/self/fd")) {
    while (::readdir(folder) != nullptr) ++count;
    ::closedir(folder);
  }
  return count;
}

TEST_F(FileStreamTest, AStreamMadeWithoutANameOpensLater) {
  int before = OpenDescriptors();
  FileStream stream;
  // Having no file yet is not an error, so Open can still be called; the handle of -1 marks the
  // state.
  EXPECT_EQ(stream.Status, Ok);
  EXPECT_EQ(stream.FileHandle, -1);
  stream.Open(PathOf("later"), ModeCreate);
  ASSERT_EQ(stream.Status, Ok);
  stream.Write("z", 1);
  // Opening again closes the file it had.
  stream.Open(PathOf("later"), ModeOpenRead);
  ASSERT_EQ(stream.Status, Ok);
  EXPECT_EQ(stream.Size(), 1);
  // One more than at the start, for the file now open. Had the second Open leaked the first
  // descriptor, this would be two more.
  EXPECT_EQ(OpenDescriptors(), before + 1);
}

TEST_F(FileStreamTest, AFreshFileStreamHasZeroStatusOverDirtyStorage) {
  WriteWholeFile(PathOf("f"), "x");
  alignas(FileStream) unsigned char place[sizeof(FileStream)];
  // A member the constructor forgot to set would show up as 0xCD bytes instead of the zero that
  // fresh memory often holds by luck.
  std::memset(place, 0xCD, sizeof place);
  auto* stream = new (place) FileStream(NameOf("f"), ModeOpenRead);
  EXPECT_EQ(stream->Status, Ok);
  EXPECT_EQ(stream->ErrorDetail, 0);
  EXPECT_GE(stream->FileHandle, 0);
  // Placement new has no matching delete, so the destructor is called by hand; without it the
  // descriptor would stay open.
  stream->~FileStream();
}

// ---- Reading ---------------------------------------------------------------

TEST_F(FileStreamTest, ReadingPastTheEndGivesShortReadAndAllBytesZero) {
  WriteWholeFile(PathOf("four"), "WXYZ");
  FileStream stream(NameOf("four"), ModeOpenRead);
  ASSERT_EQ(stream.Status, Ok);
  unsigned char buffer[10];
  std::memset(buffer, 0xAA, sizeof buffer);
  // Six bytes more than the file holds. The read is all or nothing for the caller: even the four
  // bytes that exist must not remain in the buffer.
  stream.Read(buffer, 10);
  EXPECT_EQ(stream.Status, ShortRead);
  // The host reported no error, it only returned fewer bytes, so there is no errno to pass on.
  EXPECT_EQ(stream.ErrorDetail, 0);
  for (unsigned char b : buffer) EXPECT_EQ(b, 0);
}

TEST_F(FileStreamTest, ReadOfExactlyWhatIsLeftAdvancesThePosition) {
  WriteWholeFile(PathOf("four"), "WXYZ");
  FileStream stream(NameOf("four"), ModeOpenRead);
  char buffer[4];
  stream.Read(buffer, 4);
  EXPECT_EQ(std::string(buffer, 4), "WXYZ");
  EXPECT_EQ(stream.Status, Ok);
  // Reaching the end exactly is not an error; only asking for more than is left would be.
  EXPECT_EQ(stream.Position(), 4);
}

TEST_F(FileStreamTest, FailingReadCallGivesOsFailureWithErrnoAndZeroBuffer) {
  WriteWholeFile(PathOf("wo"), "secret");
  FileStream stream(NameOf("wo"), ModeOpenWrite);  // a read on it fails with EBADF
  ASSERT_EQ(stream.Status, Ok);
  unsigned char buffer[6];
  std::memset(buffer, 0xAA, sizeof buffer);
  stream.Read(buffer, 6);
  EXPECT_EQ(stream.Status, OsFailure);
  EXPECT_EQ(stream.ErrorDetail, EBADF);
  for (unsigned char b : buffer) EXPECT_EQ(b, 0);
}

// ---- Positioning, size, length --------------------------------------------

TEST_F(FileStreamTest, SeekToANegativePositionMovesToTheStart) {
  WriteWholeFile(PathOf("ten"), "0123456789");
  FileStream stream(NameOf("ten"), ModeOpenReadWrite);
  // Leaves the start first, so that the position of 0 below proves the negative seek moved
  // something.
  stream.Seek(7);
  stream.Seek(-5);
  EXPECT_EQ(stream.Status, Ok);
  EXPECT_EQ(stream.Position(), 0);
  char c = 0;
  stream.Read(&c, 1);
  EXPECT_EQ(c, '0');
}

TEST_F(FileStreamTest, SeekPastTheEndIsAllowedAndAWriteThereLengthensTheFile) {
  FileStream stream(NameOf("gap"), ModeCreate);
  // The seek alone does not change the length. The single byte written at offset 100 makes the
  // file 101 bytes long.
  stream.Seek(100);
  EXPECT_EQ(stream.Status, Ok);
  EXPECT_EQ(stream.Position(), 100);
  stream.Write("!", 1);
  EXPECT_EQ(stream.Size(), 101);
  EXPECT_EQ(FileSizeOf(PathOf("gap")), 101);
}

TEST_F(FileStreamTest, SizeLeavesThePositionUnchanged) {
  WriteWholeFile(PathOf("ten"), "0123456789");
  FileStream stream(NameOf("ten"), ModeOpenReadWrite);
  stream.Seek(3);
  EXPECT_EQ(stream.Size(), 10);
  EXPECT_EQ(stream.Position(), 3);
  // Asks the descriptor directly, so a stream that merely remembered its position while the host's
  // offset had moved would be caught.
  EXPECT_EQ(HostOffset(stream.FileHandle), 3);
  char c = 0;
  stream.Read(&c, 1);
  EXPECT_EQ(c, '3');
  EXPECT_EQ(stream.Status, Ok);
}

// A file of LengthBefore bytes is cut or extended at offset At, which is both the seek target and
// the length expected afterwards.
struct TruncateCase {
  const char* Label;
  long LengthBefore;
  std::int32_t At;
};

class FileStreamTruncateTest : public ::testing::TestWithParam<TruncateCase> {};

TEST_P(FileStreamTruncateTest, LeavesAFileOfExactlyTheCurrentOffset) {
  const TruncateCase& c = GetParam();
  ScratchFolder folder;
  std::string path = folder / "t";
  WriteWholeFile(path, std::string(static_cast<std::size_t>(c.LengthBefore), 'k'));
  FileStream stream(FileName(path), ModeOpenReadWrite);
  stream.Seek(c.At);
  stream.Truncate();
  EXPECT_EQ(stream.Status, Ok);
  EXPECT_EQ(stream.Position(), c.At);  // the position does not change
  EXPECT_EQ(stream.Size(), c.At);
  EXPECT_EQ(FileSizeOf(path), c.At);
  std::string bytes = ReadWholeFile(path);
  // How many original bytes survive. From 10 to 25, ten "k" stay and fifteen zero bytes follow;
  // from 10 to 4, four stay and the zero part is empty.
  long kept = std::min<long>(c.LengthBefore, c.At);
  EXPECT_EQ(bytes.substr(0, kept), std::string(kept, 'k'));
  EXPECT_EQ(bytes.substr(kept), std::string(bytes.size() - kept, '\0'));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileStreamTruncateTest,
    ::testing::Values(TruncateCase{"CutsALongerFile", 10, 4}, TruncateCase{"LengthensAShorterFile", 10, 25},
                      TruncateCase{"KeepsAFileOfThatLength", 10, 10}, TruncateCase{"EmptiesAtZero", 10, 0},
                      TruncateCase{"LengthensAnEmptyFile", 0, 3}),
    [](const ::testing::TestParamInfo<TruncateCase>& info) { return std::string(info.param.Label); });

TEST_F(FileStreamTest, PositionBeyondTheSigned32BitRangeIsAFailureNotAWrappedValue) {
  FileStream stream(NameOf("big"), ModeCreate);
  // The largest offset a signed 32-bit argument can hold. Two bytes written there carry the
  // position to 2147483649, beyond what Position can return.
  stream.Seek(INT32_MAX);
  stream.Write("ab", 2);  // the file is now 2^31 + 1 bytes long (sparse)
  // The write itself succeeds; the error appears only when the position is asked for.
  ASSERT_EQ(stream.Status, Ok);
  EXPECT_EQ(stream.Position(), -1);
  EXPECT_EQ(stream.Status, OsFailure);
  EXPECT_EQ(stream.ErrorDetail, EOVERFLOW);

  // The first stream is now in error and would answer -1 to anything. This one starts at offset 0,
  // so only the size is out of range.
  FileStream again(NameOf("big"), ModeOpenReadWrite);
  EXPECT_EQ(again.Size(), -1);
  EXPECT_EQ(again.Status, OsFailure);
  EXPECT_EQ(again.ErrorDetail, EOVERFLOW);
  EXPECT_EQ(HostOffset(again.FileHandle), 0);  // and Size did not leave it at the end
}

// A FIFO cannot be positioned: every positioning call fails with ESPIPE.
TEST_F(FileStreamTest, PositioningCallsThatFailGiveOsFailureWithErrno) {
  ASSERT_EQ(::mkfifo(PathOf("fifo").c_str(), 0600), 0);
  std::vector<std::pair<const char*, std::function<void(FileStream&)>>> calls = {
      {"Position", [](FileStream& s) { EXPECT_EQ(s.Position(), -1); }},
      {"Size", [](FileStream& s) { EXPECT_EQ(s.Size(), -1); }},
      {"Seek", [](FileStream& s) { s.Seek(5); }},
      {"Truncate", [](FileStream& s) { s.Truncate(); }},
  };
  for (auto& [label, call] : calls) {
    // Opened anew for each call, since the error from one call would otherwise hide the result of
    // the next.
    FileStream stream(NameOf("fifo"), ModeOpenReadWrite);  // O_RDWR does not wait for a peer
    ASSERT_EQ(stream.Status, Ok) << label;
    call(stream);
    EXPECT_EQ(stream.Status, OsFailure) << label;
    EXPECT_EQ(stream.ErrorDetail, ESPIPE) << label;
  }
}

// ---- Writing ---------------------------------------------------------------

TEST_F(FileStreamTest, WriteToAFullDeviceGivesOsFailureWithEnospc) {
  // write(2) on /dev/full fails outright, it never writes part of the bytes.
  FileStream stream(FileName("/dev/full"), ModeOpenWrite);
  ASSERT_EQ(stream.Status, Ok);
  stream.Write("abcd", 4);
  EXPECT_EQ(stream.Status, OsFailure);
  EXPECT_EQ(stream.ErrorDetail, ENOSPC);
}

// Writes 150 bytes under a file size limit of 100 and ends the process with
// 0 when that gave ShortWrite with detail 0.
[[noreturn]] void WriteOverTheSizeLimit(const std::string& path) {
  ::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write that starts at the limit fails with EFBIG instead of killing the
  // process.
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = 100;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  FileStream stream(FileName(path), ModeCreate);
  std::string data(150, 'w');
  stream.Write(data.data(), 150);
  // EXPECT_EXIT matches its pattern against what the child prints to stderr, so this wording and
  // the pattern must change together.
  std::fprintf(stderr, "status=%d detail=%d\n", stream.Status, stream.ErrorDetail);
  ::_exit(stream.Status == ShortWrite && stream.ErrorDetail == 0 ? 0 : 1);
}

TEST_F(FileStreamTest, WriteThatFitsOnlyInPartGivesShortWriteWithDetailZero) {
  // The file size limit makes write(2) write what fits and return a short
  // count, as a disk that fills up does; in a child, so the limit stays there.
  std::string path = PathOf("limited");
  // Exit code 0 already means ShortWrite with detail 0; the text also pins the numeric value of
  // that status to -4.
  EXPECT_EXIT(WriteOverTheSizeLimit(path), ::testing::ExitedWithCode(0), "status=-4 detail=0");
  EXPECT_EQ(FileSizeOf(path), 100);
  EXPECT_EQ(ReadWholeFile(path), std::string(100, 'w'));
}

TEST_F(FileStreamTest, WriteThatAPipeTakesOnlyInPartGivesShortWrite) {
  ASSERT_EQ(::mkfifo(PathOf("pipe").c_str(), 0600), 0);
  // Opened for both directions, the stream is its own reader, so the open does not wait and the
  // write raises no SIGPIPE.
  FileStream stream(NameOf("pipe"), ModeOpenReadWrite);
  ASSERT_EQ(stream.Status, Ok);
  // The kernel may round the requested size up, so the capacity it returns is checked rather than
  // assumed.
  int capacity = ::fcntl(stream.FileHandle, F_SETPIPE_SZ, 4096);
  ASSERT_GE(capacity, 4096);
  // The pipe must be smaller than the 65535 bytes written below, or the whole write would fit.
  ASSERT_LT(capacity, 65535);
  // Nobody drains the pipe, so a blocking write would wait forever once it was full. Nonblocking,
  // it returns the count that fitted.
  ASSERT_EQ(::fcntl(stream.FileHandle, F_SETFL, O_NONBLOCK), 0);
  std::string data(65535, 'p');
  stream.Write(data.data(), 65535);
  EXPECT_EQ(stream.Status, ShortWrite);
  EXPECT_EQ(stream.ErrorDetail, 0);
}

TEST_F(FileStreamTest, WriteOnAFileOpenForReadingGivesOsFailure) {
  WriteWholeFile(PathOf("ro"), "abc");
  FileStream stream(NameOf("ro"), ModeOpenRead);
  stream.Write("x", 1);
  EXPECT_EQ(stream.Status, OsFailure);
  EXPECT_EQ(stream.ErrorDetail, EBADF);
  EXPECT_EQ(ReadWholeFile(PathOf("ro")), "abc");
}

// ---- Once in error ---------------------------------------------------------

// A stream put in error by a short read, whose descriptor is then closed
// behind its back: any call that still reached the host would fail with
// EBADF and replace the ShortRead.
TEST_F(FileStreamTest, InErrorNoOperationMakesAHostCall) {
  WriteWholeFile(PathOf("data"), "0123456789");
  std::vector<std::pair<const char*, std::function<void(FileStream&)>>> calls = {
      {"Position", [](FileStream& s) { EXPECT_EQ(s.Position(), -1); }},
      {"Size", [](FileStream& s) { EXPECT_EQ(s.Size(), -1); }},
      {"Read",
       [](FileStream& s) {
         unsigned char buffer[3];
         std::memset(buffer, 0x55, sizeof buffer);
         s.Read(buffer, 3);
         // Clearing the buffer needs no host call, so Read still does it when the stream is in
         // error.
         for (unsigned char b : buffer) EXPECT_EQ(b, 0);
       }},
      {"Seek", [](FileStream& s) { s.Seek(2); }},
      {"Truncate", [](FileStream& s) { s.Truncate(); }},
      {"Write", [](FileStream& s) { s.Write("xy", 2); }},
      {"Flush", [](FileStream& s) { s.Flush(); }},
  };
  for (auto& [label, call] : calls) {
    FileStream stream(NameOf("data"), ModeOpenReadWrite);
    ASSERT_EQ(stream.Status, Ok) << label;
    // Two bytes remain from offset 8, so the four-byte read below falls short.
    stream.Seek(8);
    char tail[4];
    stream.Read(tail, 4);
    ASSERT_EQ(stream.Status, ShortRead) << label;
    ::close(stream.FileHandle);
    call(stream);
    EXPECT_EQ(stream.Status, ShortRead) << label;
    EXPECT_EQ(stream.ErrorDetail, 0) << label;
    stream.FileHandle = -1;  // already closed; the number may be reused
  }
}

TEST_F(FileStreamTest, InErrorTheFileAndItsOffsetStayAsTheyAre) {
  WriteWholeFile(PathOf("data"), "0123456789");
  FileStream stream(NameOf("data"), ModeOpenReadWrite);
  stream.Seek(4);
  // Puts the stream in error by hand while its descriptor still works, so only the stream's own
  // check can hold back the calls that follow.
  stream.ReportError(OsFailure, EIO);
  stream.Write("XYZ", 3);
  stream.Seek(0);
  stream.Truncate();
  stream.Write("Q", 1);
  // The seek to 4 came before the error; the later seek to 0 and the writes must not have moved
  // it.
  EXPECT_EQ(HostOffset(stream.FileHandle), 4);
  EXPECT_EQ(ReadWholeFile(PathOf("data")), "0123456789");
  EXPECT_EQ(stream.Status, OsFailure);
  EXPECT_EQ(stream.ErrorDetail, EIO);
}

TEST_F(FileStreamTest, TheFirstErrorIsTheOneThatStays) {
  WriteWholeFile(PathOf("ro"), "ab");
  FileStream stream(NameOf("ro"), ModeOpenRead);
  char buffer[5];
  stream.Read(buffer, 5);  // ShortRead
  stream.Write("x", 1);    // would be EBADF
  EXPECT_EQ(stream.Status, ShortRead);
  EXPECT_EQ(stream.ErrorDetail, 0);
}

// ---- Strings over a real file -----------------------------------------------

TEST_F(FileStreamTest, StringEncodingsReachTheFileByteForByte) {
  {
    FileStream stream(NameOf("strings"), ModeCreate);
    // The temporary LongString lives until the end of this statement, long enough for the write.
    // The four writes take 4, 1, 5 and 2 bytes: a one-byte length for counted strings, a two-byte
    // length with the low byte first for the others, and a zero length for null. That gives 12 in
    // all, the position checked at the end.
    stream.WriteCountedString(LongString("Txt").Counted());
    stream.WriteCountedString(nullptr);
    stream.WriteZString("Txt");
    stream.WriteZString(nullptr);
    EXPECT_EQ(stream.Status, Ok);
  }
  EXPECT_EQ(ReadWholeFile(PathOf("strings")),
            ByteString({0x03, 0x54, 0x78, 0x74, 0x00, 0x03, 0x00, 0x54, 0x78, 0x74, 0x00, 0x00}));

  FileStream stream(NameOf("strings"), ModeOpenRead);
  std::uint8_t* counted = stream.ReadCountedString();
  ASSERT_NE(counted, nullptr);
  EXPECT_EQ(CountedView(counted), "Txt");
  // The caller owns the returned string and must give back its full size: the length byte plus
  // three characters.
  Release(counted, 4);
  // A zero length reads back as null, so null survives the round trip.
  EXPECT_EQ(stream.ReadCountedString(), nullptr);
  char* z = stream.ReadZString();
  ASSERT_NE(z, nullptr);
  EXPECT_STREQ(z, "Txt");
  // Also four bytes, here three characters and the closing NUL that is added in memory but not
  // stored in the file.
  Release(z, 4);
  EXPECT_EQ(stream.ReadZString(), nullptr);
  EXPECT_EQ(stream.Status, Ok);
  EXPECT_EQ(stream.Position(), 12);
}

TEST_F(FileStreamTest, StringReadsOnAFileStreamInErrorGiveNullAndReadNothing) {
  // Holds two well-formed strings, so a null result can only come from the error state and not
  // from the data.
  WriteWholeFile(PathOf("strings"), ByteString({0x03, 0x54, 0x78, 0x74, 0x03, 0x00, 0x54, 0x78, 0x74}));
  FileStream stream(NameOf("strings"), ModeOpenRead);
  stream.ReportError(OsFailure, EIO);
  EXPECT_EQ(stream.ReadCountedString(), nullptr);
  EXPECT_EQ(stream.ReadZString(), nullptr);
  EXPECT_EQ(stream.Status, OsFailure);
  EXPECT_EQ(stream.ErrorDetail, EIO);
  EXPECT_EQ(HostOffset(stream.FileHandle), 0);
}

// ---- Destruction -----------------------------------------------------------

TEST_F(FileStreamTest, DestructionOfAStreamInErrorClosesItsFile) {
  WriteWholeFile(PathOf("data"), "ab");
  auto* stream = new FileStream(NameOf("data"), ModeOpenReadWrite);
  char buffer[5];
  stream->Read(buffer, 5);
  ASSERT_EQ(stream->Status, ShortRead);
  // Copied out first, because the object cannot be asked once it is deleted.
  int fd = stream->FileHandle;
  // The error alone must not have closed the file; that is left to the destructor.
  ASSERT_NE(::fcntl(fd, F_GETFD), -1);
  delete stream;
  // Cleared so that the EBADF below is known to come from the fcntl call and not from something
  // earlier.
  errno = 0;
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(FileStreamTest, DestructionOfASoundStreamClosesItsFile) {
  // Declared outside the block so that the number outlives the stream and can be probed after its
  // destruction.
  int fd = -1;
  {
    FileStream stream(NameOf("ok"), ModeCreate);
    ASSERT_EQ(stream.Status, Ok);
    fd = stream.FileHandle;
  }
  errno = 0;
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace marvek
