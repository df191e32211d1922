// SPDX-License-Identifier: MIT
// The reading library's interface and the rules every function keeps:
// NULL refused the same way everywhere, what is no file refused at once with
// its own reason, files of any size, descriptors the caller keeps, memory
// read in place, sizes from the index, the errno behind MARVEK_E_IO, the
// lock a store holds, and the C++ face's checks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "marvek/marvek.h"
#include "marvek/marvek.hpp"
#include "support/cli_runner.h"
#include "support/scratch_folder.h"
#include "support/stored_files.h"

namespace marvek::testing {
namespace {

std::string TwoItems() { return StoreRun("", {{"Help", {"AB", "C"}}, {"Usage", {"app FILE"}}}); }

// Every function given NULL where it needs a handle, an item or a place
// for a result: the same answer, and every output it was given cleared.
TEST(ReaderNull, EveryFunctionRefusesNullTheSameWay) {
  std::string bytes = TwoItems();
  marvek_file* file = nullptr;
  ASSERT_EQ(marvek_open_memory(bytes.data(), bytes.size(), &file, nullptr), MARVEK_OK);
  marvek_item* item = nullptr;
  ASSERT_EQ(marvek_load_list(file, 0, &item, nullptr), MARVEK_OK);

  // Each call leaves its outputs stale before, and must clear them.
  auto* stale = reinterpret_cast<marvek_file*>(0x1);
  auto* staleItem = reinterpret_cast<marvek_item*>(0x1);
  const auto* staleBytes = reinterpret_cast<const std::uint8_t*>("x");
  std::size_t index = 7;
  std::uint64_t size = 7;
  std::size_t length = 7;
  const std::uint8_t* out = staleBytes;
  marvek_file* opened = stale;
  marvek_item* loaded = staleItem;
  struct Case {
    const char* Name;
    bool TakesErr;
    std::function<marvek_code(marvek_error*)> Call;
    std::function<bool()> Cleared;
  };
  auto noOpen = [&] { return opened == nullptr; };
  auto noItem = [&] { return loaded == nullptr; };
  auto noIndex = [&] { return index == 0; };
  auto noSize = [&] { return size == 0; };
  auto noBytes = [&] { return out == nullptr && length == 0; };
  auto noLength = [&] { return out == nullptr; };
  std::vector<Case> cases = {
      {"open_path NULL path", true, [&](marvek_error* e) { return marvek_open_path(nullptr, &opened, e); },
       noOpen},
      {"open_path_with NULL path", true,
       [&](marvek_error* e) { return marvek_open_path_with(nullptr, 0, 0, &opened, e); }, noOpen},
      {"open_fd -1", true, [&](marvek_error* e) { return marvek_open_fd(-1, 0, 0, &opened, e); }, noOpen},
      {"open_memory NULL data", true,
       [&](marvek_error* e) { return marvek_open_memory(nullptr, 4, &opened, e); }, noOpen},
      {"open_path NULL out", true, [&](marvek_error* e) { return marvek_open_path("x", nullptr, e); },
       [] { return true; }},
      {"find_item NULL file", true,
       [&](marvek_error* e) { return marvek_find_item(nullptr, "Help", 4, &index, e); }, noIndex},
      {"find_item NULL key", true,
       [&](marvek_error* e) { return marvek_find_item(file, nullptr, 4, &index, e); }, noIndex},
      {"find_item NULL index", true,
       [&](marvek_error* e) { return marvek_find_item(file, "Help", 4, nullptr, e); }, [] { return true; }},
      {"item_size NULL file", true, [&](marvek_error* e) { return marvek_item_size(nullptr, 0, &size, e); },
       noSize},
      {"item_size NULL size", true, [&](marvek_error* e) { return marvek_item_size(file, 0, nullptr, e); },
       [] { return true; }},
      {"load_list NULL file", true, [&](marvek_error* e) { return marvek_load_list(nullptr, 0, &loaded, e); },
       noItem},
      {"load_list NULL item", true, [&](marvek_error* e) { return marvek_load_list(file, 0, nullptr, e); },
       [] { return true; }},
      {"load_record NULL file", true,
       [&](marvek_error* e) { return marvek_load_record(nullptr, 0, &loaded, e); }, noItem},
      {"item_key NULL file", false, [&](marvek_error*) { return marvek_item_key(nullptr, 0, &out, &length); },
       noBytes},
      {"item_key NULL length", false, [&](marvek_error*) { return marvek_item_key(file, 0, &out, nullptr); },
       noLength},
      {"list_line NULL item", false,
       [&](marvek_error*) { return marvek_list_line(nullptr, 0, &out, &length); }, noBytes},
      {"list_line NULL length", false,
       [&](marvek_error*) { return marvek_list_line(item, 0, &out, nullptr); }, noLength},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    index = 7;
    size = 7;
    length = 7;
    out = staleBytes;
    opened = stale;
    loaded = staleItem;
    marvek_error error{};
    EXPECT_EQ(c.Call(&error), MARVEK_E_ARGUMENT);
    EXPECT_TRUE(c.Cleared());
    if (c.TakesErr) {
      EXPECT_EQ(error.code, MARVEK_E_ARGUMENT);
      EXPECT_NE(error.message[0], '\0');
      EXPECT_EQ(c.Call(nullptr), MARVEK_E_ARGUMENT);  // and no place for the error is fine
    }
  }
  // The answers that carry no code: 0, -1 for an offset, NULL for a pointer.
  EXPECT_EQ(marvek_file_kind(nullptr), MARVEK_NO_KIND);
  EXPECT_EQ(marvek_part_offset(nullptr), -1);
  EXPECT_EQ(marvek_bytes_read(nullptr), 0u);
  EXPECT_EQ(marvek_item_count(nullptr), 0u);
  EXPECT_EQ(marvek_item_type_id(nullptr), 0u);
  EXPECT_EQ(marvek_item_type_name(nullptr), nullptr);
  length = 7;
  EXPECT_EQ(marvek_item_record(nullptr, &length), nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(marvek_item_offset(nullptr), -1);
  EXPECT_EQ(marvek_list_count(nullptr), 0u);
  EXPECT_EQ(marvek_list_capacity(nullptr), 0);
  EXPECT_EQ(marvek_list_growth_step(nullptr), 0);
  EXPECT_EQ(marvek_error_errno(nullptr), 0);
  marvek_close(nullptr);
  marvek_item_free(nullptr);
  marvek_item_free(item);
  marvek_close(file);
}

// What is no file is told at once for what it is, by path and by
// descriptor, and never waited on.
TEST(ReaderSpecialFiles, FoldersFifosSocketsDevicesAndProcFilesAreRefusedAtOnce) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Made());
  ASSERT_EQ(::mkfifo((folder / "pipe.res").c_str(), 0644), 0);
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socketPath = folder / "sock.res";
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  struct Case {
    std::string Path;
    const char* Reason;
  };
  std::vector<Case> cases = {{folder / "pipe.res", "it is a FIFO, not a file"},
                             {socketPath, "it is a socket, not a file"},
                             {"/dev/null", "it is a character device, not a file"},
                             {"/dev/zero", "it is a character device, not a file"},
                             {"/dev/urandom", "it is a character device, not a file"},
                             {folder.Path(), "it is a folder, not a file"},
                             {"/proc/self/status", "its size is not known before it is read"}};
  for (const auto& entry : std::filesystem::directory_iterator("/dev")) {
    std::error_code ignored;
    if (entry.is_block_file(ignored)) {
      cases.push_back({entry.path().string(), "it is a block device, not a file"});
      break;
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    marvek_error error{};
    marvek_file* file = nullptr;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(marvek_open_path(c.Path.c_str(), &file, &error), MARVEK_E_NOT_FILE) << error.message;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(std::string(error.message),
              "cannot open " + c.Path + ": " + c.Reason +
                  std::string(error.message)
                      .substr(std::min(std::string(error.message).size(),
                                       ("cannot open " + c.Path + ": " + c.Reason).size())));
    EXPECT_EQ(file, nullptr);
    int fd = ::open(c.Path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd >= 0) {
      EXPECT_EQ(marvek_open_fd(fd, 0, 0, &file, &error), MARVEK_E_NOT_FILE) << error.message;
      EXPECT_NE(std::string(error.message).find(c.Reason), std::string::npos) << error.message;
      ::close(fd);
    }
  }
  ::close(s);
}

// A file of 3 GiB, sparse: zeros say it is no marvek file, and a part at
// its start with the zeros behind it reads as any other.
TEST(ReaderLargeFiles, AFileOfThreeGibibytesIsReadAsFarAsPositionsReach) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Made());
  const off_t threeGiB = off_t{3} << 30;
  std::string zeros = folder / "zeros.res";
  WriteWholeFile(zeros, "");
  ASSERT_EQ(::truncate(zeros.c_str(), threeGiB), 0);
  marvek_error error{};
  marvek_file* file = nullptr;
  EXPECT_EQ(marvek_open_path(zeros.c_str(), &file, &error), MARVEK_E_NOT_MARVEK);
  EXPECT_NE(std::string(error.message).find("first two bytes are no registered TypeId (0)"),
            std::string::npos)
      << error.message;

  std::string part = folder / "part.res";
  WriteWholeFile(part, TwoItems());
  ASSERT_EQ(::truncate(part.c_str(), threeGiB), 0);
  ASSERT_EQ(marvek_open_path(part.c_str(), &file, &error), MARVEK_OK) << error.message;
  auto opened = File::Open(part);
  ASSERT_TRUE(opened) << opened.error().message;
  auto help = opened->LoadList("Help");
  ASSERT_TRUE(help) << help.error().message;
  EXPECT_EQ(help->Lines(), (std::vector<std::string_view>{"AB", "C"}));
  marvek_close(file);
}

// The descriptor stays the caller's: open, at the position it had.
TEST(ReaderDescriptors, ADescriptorIsReadInPlaceAndLeftOpen) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Made());
  std::string path = folder / "app.res";
  WriteWholeFile(path, TwoItems());
  int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 5, SEEK_SET), 5);
  {
    auto file = File::FromDescriptor(fd);
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->Keys(), (std::vector<std::string_view>{"Help", "Usage"}));
    auto usage = file->LoadList("Usage");
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->Line(0), "app FILE");
  }
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 5);
  char byte = 0;
  EXPECT_EQ(::pread(fd, &byte, 1, 0), 1);  // still open
  EXPECT_EQ(byte, 'F');
  ::close(fd);

  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  marvek_error error{};
  marvek_file* file = nullptr;
  EXPECT_EQ(marvek_open_fd(pipeEnds[0], 0, 0, &file, &error), MARVEK_E_NOT_FILE);
  EXPECT_STREQ(
      error.message,
      ("cannot open descriptor " + std::to_string(pipeEnds[0]) + ": it is a FIFO, not a file").c_str());
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
}

// A buffer compiled into a program, as EMBED makes one, opened in place:
// keys, records and lines all point into it, and it is never copied.
TEST(ReaderMemory, ABufferOpenedInPlaceIsNeverCopied) {
  static const std::string embedded = TwoItems();
  const auto* begin = reinterpret_cast<const std::uint8_t*>(embedded.data());
  const std::uint8_t* end = begin + embedded.size();
  auto inside = [&](const void* at) {
    const auto* byte = static_cast<const std::uint8_t*>(at);
    return byte >= begin && byte < end;
  };
  auto file = File::InPlace(embedded.data(), embedded.size());
  ASSERT_TRUE(file);
  for (std::string_view key : file->EachKey()) EXPECT_TRUE(inside(key.data())) << key;
  auto help = file->LoadList("Help");
  ASSERT_TRUE(help);
  EXPECT_EQ(help->Bytes().data(), embedded.data() + 12);
  for (std::string_view line : help->EachLine()) EXPECT_TRUE(inside(line.data())) << line;
  EXPECT_EQ(std::vector<std::string_view>(help->EachLine().begin(), help->EachLine().end()), help->Lines());
  EXPECT_EQ(help->Lines(), (std::vector<std::string_view>{"AB", "C"}));
}

// Opened from memory without the flag: the keys lie in the
// buffer, and an item holds a copy of its record, so it outlives the handle
// and the buffer (AddressSanitizer would see a read of the freed buffer).
TEST(ReaderMemory, AnItemOpenedFromMemoryOutlivesTheBuffer) {
  auto* buffer = new std::string(TwoItems());
  const char* begin = buffer->data();
  marvek_file* file = nullptr;
  ASSERT_EQ(marvek_open_memory(buffer->data(), buffer->size(), &file, nullptr), MARVEK_OK);
  const std::uint8_t* key = nullptr;
  std::size_t length = 0;
  ASSERT_EQ(marvek_item_key(file, 0, &key, &length), MARVEK_OK);
  // The first entry's key: behind the index's counts and the entry's 9 bytes.
  EXPECT_EQ(reinterpret_cast<const char*>(key) - begin, static_cast<unsigned char>(begin[8]) + 6 + 9);
  std::uint64_t read = marvek_bytes_read(file);
  marvek_item* item = nullptr;
  ASSERT_EQ(marvek_load_list(file, 0, &item, nullptr), MARVEK_OK);
  marvek_close(file);
  delete buffer;
  const std::uint8_t* line = nullptr;
  ASSERT_EQ(marvek_list_line(item, 1, &line, &length), MARVEK_OK);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(line), length), "C");
  EXPECT_GT(read, 0u);
  marvek_item_free(item);
}

// The size of a record from the index alone; an entry that points outside
// the records is told as it is at loading.
TEST(ReaderItemSize, TheIndexGivesEachRecordsSize) {
  std::string bytes = TwoItems();
  marvek_file* file = nullptr;
  ASSERT_EQ(marvek_open_memory(bytes.data(), bytes.size(), &file, nullptr), MARVEK_OK);
  marvek_error error{};
  for (std::size_t i = 0; i < marvek_item_count(file); ++i) {
    std::uint64_t size = 0;
    ASSERT_EQ(marvek_item_size(file, i, &size, &error), MARVEK_OK) << error.message;
    std::uint64_t before = marvek_bytes_read(file);
    marvek_item* item = nullptr;
    ASSERT_EQ(marvek_load_list(file, i, &item, nullptr), MARVEK_OK);
    std::size_t length = 0;
    marvek_item_record(item, &length);
    EXPECT_EQ(size, length);
    EXPECT_EQ(marvek_bytes_read(file) - before, length);
    marvek_item_free(item);
  }
  std::uint64_t size = 0;
  EXPECT_EQ(marvek_item_size(file, 2, &size, &error), MARVEK_E_ARGUMENT);
  marvek_close(file);

  // Help's entry made to reach into the index: refused at opening, as
  // every opener refuses it, at the entry.
  std::string broken = bytes;
  std::size_t entry = static_cast<std::size_t>(static_cast<unsigned char>(bytes[8])) + 6;
  broken[entry + 4] = 0x70;
  EXPECT_EQ(marvek_open_memory(broken.data(), broken.size(), &file, &error), MARVEK_E_ENTRY);
  EXPECT_EQ(error.offset, static_cast<std::int64_t>(entry));
  EXPECT_EQ(file, nullptr);

  std::string stream = RecordOf(MakeLines({"one"}));
  ASSERT_EQ(marvek_open_memory(stream.data(), stream.size(), &file, nullptr), MARVEK_OK);
  EXPECT_EQ(marvek_item_size(file, MARVEK_STREAM_OBJECT, &size, &error), MARVEK_OK);
  EXPECT_EQ(size, stream.size());
  marvek_close(file);
}

// The errno of a failed call, in its own field, for MARVEK_E_IO alone; and
// a file that shrank under a handle names one offset in its code and its
// message.
TEST(ReaderErrno, AnIoErrorKeepsItsErrnoAndItsOffset) {
  marvek_error error{};
  marvek_file* file = nullptr;
  EXPECT_EQ(marvek_open_path("/nonexistent/app.res", &file, &error), MARVEK_E_IO);
  EXPECT_EQ(error.system_error, ENOENT);
  EXPECT_EQ(marvek_error_errno(&error), ENOENT);
  EXPECT_STREQ(error.message, "cannot open /nonexistent/app.res: No such file or directory");
  auto failed = File::Open("/nonexistent/app.res");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().system_error, ENOENT);

  // A path longer than the message: the text fills the whole field, and
  // the errno beside it stays whole.
  std::string deep = "/nonexistent";
  for (int i = 0; i < 6; ++i) deep += "/" + std::string(50, 'd');
  deep += "/app.res";
  EXPECT_EQ(marvek_open_path(deep.c_str(), &file, &error), MARVEK_E_IO);
  EXPECT_EQ(error.system_error, ENOENT);
  EXPECT_EQ(std::string(error.message), ("cannot open " + deep).substr(0, sizeof error.message - 1));

  // A refusal that is no system call's clears the errno a failure before
  // left in the same struct, and so does a success.
  std::string bytes = TwoItems();
  ASSERT_EQ(marvek_open_memory(bytes.data(), bytes.size() - 30, &file, &error), MARVEK_E_INDEX);
  EXPECT_EQ(error.system_error, 0);
  EXPECT_EQ(marvek_error_errno(&error), 0);
  error.system_error = ENOENT;
  EXPECT_EQ(marvek_error_errno(&error), 0) << "only an MARVEK_E_IO has an errno";
  EXPECT_EQ(marvek_open_path("/nonexistent/app.res", &file, &error), MARVEK_E_IO);
  ASSERT_EQ(marvek_open_memory(bytes.data(), bytes.size(), &file, &error), MARVEK_OK);
  EXPECT_EQ(error.system_error, 0);
  marvek_close(file);

  ScratchFolder folder;
  ASSERT_TRUE(folder.Made());
  std::string path = folder / "app.res";
  WriteWholeFile(path, bytes);
  ASSERT_EQ(marvek_open_path(path.c_str(), &file, &error), MARVEK_OK);
  // Help's record is bytes 12 to 24; cut the file at 20.
  ASSERT_EQ(::truncate(path.c_str(), 20), 0);
  marvek_item* item = nullptr;
  ASSERT_EQ(marvek_load_list(file, 0, &item, &error), MARVEK_E_IO);
  EXPECT_EQ(error.offset, 20);
  EXPECT_EQ(error.system_error, 0);
  EXPECT_EQ(marvek_error_errno(&error), 0);
  EXPECT_NE(std::string(error.message).find("ending at offset 20"), std::string::npos) << error.message;
  marvek_close(file);
}

// A lock like a store's, held on another open of the file: no wait answers
// MARVEK_E_BUSY at once, a short wait MARVEK_E_TIMEOUT, and a wait
// outlasting the holder opens once it lets go, not before.
TEST(ReaderLock, AStoresLockIsWaitedForWithinTheBoundGiven) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Made());
  std::string path = folder / "app.res";
  WriteWholeFile(path, TwoItems());
  int holder = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(holder, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &lock), 0);

  marvek_error error{};
  marvek_file* file = nullptr;
  EXPECT_EQ(marvek_open_path_with(path.c_str(), MARVEK_OPEN_NO_WAIT, 10000, &file, &error), MARVEK_E_BUSY);
  EXPECT_NE(std::string(error.message).find("is being changed by a store"), std::string::npos);
  EXPECT_EQ(file, nullptr);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(marvek_open_path_with(path.c_str(), 0, 60, &file, &error), MARVEK_E_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
  EXPECT_EQ(File::Open(path, OpenOptions{0, true}).error().code, MARVEK_E_BUSY);

  std::atomic<bool> released{false};
  std::atomic<bool> waited{false};
  auto opener = static_cast<pid_t>(::syscall(SYS_gettid));
  std::thread store([&] {
    // The lock goes only once the open waits for it: the kernel shows the
    // opening thread asleep between two tries, or in the lock call.
    waited = WaitUntilInSystemCall(opener, {SYS_nanosleep, SYS_clock_nanosleep, SYS_fcntl, SYS_flock});
    released = true;
    struct flock unlock {};
    unlock.l_type = F_UNLCK;
    unlock.l_whence = SEEK_SET;
    ::fcntl(holder, F_OFD_SETLK, &unlock);
  });
  EXPECT_EQ(marvek_open_path(path.c_str(), &file, &error), MARVEK_OK) << error.message;
  EXPECT_TRUE(released);
  store.join();
  EXPECT_TRUE(waited);
  // Readers do not exclude each other, nor a reader's handle a store: the
  // lock is gone once the open returned.
  marvek_file* second = nullptr;
  EXPECT_EQ(marvek_open_path_with(path.c_str(), MARVEK_OPEN_NO_WAIT, 0, &second, &error), MARVEK_OK);
  lock.l_type = F_WRLCK;
  EXPECT_EQ(::fcntl(holder, F_OFD_SETLK, &lock), 0);
  marvek_close(second);
  marvek_close(file);
  ::close(holder);
}

TEST(ReaderCppResult, TheValueOfAnErrorEndsTheProcessWithItsMessage) {
  auto missing = File::Open(std::filesystem::path("/nonexistent/app.res"));
  ASSERT_FALSE(missing);
  EXPECT_DEATH((void)missing->ItemCount(),
               "the value of a failed result was asked for: MARVEK_E_IO: cannot open /nonexistent/app.res");
  EXPECT_DEATH((void)missing.value(), "MARVEK_E_IO: cannot open /nonexistent/app.res: No such file");
  EXPECT_DEATH((void)std::move(missing).value(), "MARVEK_E_IO");
  std::string bytes = TwoItems();
  auto file = File::FromMemory(bytes.data(), bytes.size());
  ASSERT_TRUE(file);
  auto none = file->LoadList("None");
  EXPECT_DEATH((void)*none, "MARVEK_E_NO_ITEM: no item \"None\"");
  EXPECT_EQ(file->Key(2), std::nullopt);
  EXPECT_EQ(file->Key(1), "Usage");
  EXPECT_EQ(std::vector<std::string_view>(file->EachKey().begin(), file->EachKey().end()), file->Keys());
  EXPECT_EQ(file->ItemSize(0).value(), 13u);
}

}  // namespace
}  // namespace marvek::testing
